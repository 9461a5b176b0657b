#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

KlaStreamRead klaStreamNextBlock(KlaStreamBlock* block, int32_t maxFrames) {
    switch (klaStream.format) {
    case KLA_STREAM_MP3:
        return klaStreamMp3Next(block, maxFrames);
    case KLA_STREAM_VORBIS:
        return klaStreamVorbisNext(block, maxFrames);
    case KLA_STREAM_SNDFILE:
        return klaStreamSndfileNext(block, maxFrames);
    default:
        return KLA_STREAM_READ_FAILED;
    }
}

bool klaStreamRewind() {
    switch (klaStream.format) {
    case KLA_STREAM_MP3:
        return klaStreamMp3Rewind();
    case KLA_STREAM_VORBIS:
        return klaStreamVorbisRewind();
    case KLA_STREAM_SNDFILE:
        return klaStreamSndfileRewind();
    default:
        return false;
    }
}

void klaStreamCloseSource() {
    switch (klaStream.format) {
    case KLA_STREAM_MP3:
        klaStreamMp3Close();
        break;
    case KLA_STREAM_VORBIS:
        klaStreamVorbisClose();
        break;
    case KLA_STREAM_SNDFILE:
        klaStreamSndfileClose();
        break;
    default:
        break;
    }
    klaStream.format = KLA_STREAM_NONE;
}
