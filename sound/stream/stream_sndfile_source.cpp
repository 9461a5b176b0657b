// The libsndfile source of a stream: WAV (every encoding the loaders take), RF64, Wave64,
// AIFF, FLAC and Ogg Opus, read from disk through callbacks. libsndfile counts exact sample
// positions (for Opus after the pre-skip), so going back to frame 0 for the next pass joins
// the last sample to the first. More than two channels are mixed down as the loaders do.
#include "runtime/file.h"
#include "sound/loaders/downmix.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/sndfile_decode.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

struct SndfileSource {
    KlaSndfileDownmix open;
    int32_t channels;
    float* in;       // channels × KLA_STREAM_BLOCK_FRAMES
    float* out;      // 2 × KLA_STREAM_BLOCK_FRAMES
    bool readFailed; // the file ended before its length said
    // Samples of at most 16 bits in the device's layout are read as 16-bit samples: exactly
    // the values the float path rounds to, without the float detour.
    bool asSamples;
};

SndfileSource source = {{}, 0, nullptr, nullptr, false, false};

sf_count_t lengthCallback(void*) {
    return klaStream.fileLength;
}

sf_count_t seekCallback(sf_count_t offset, int whence, void*) {
    KlaStream& s = klaStream;
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to += s.readOffset;
    if (whence == SEEK_END) to += s.fileLength;
    if (to < 0 || to > s.fileLength) return -1;
    s.readOffset = to;
    return to;
}

sf_count_t readCallback(void* to, sf_count_t count, void*) {
    KlaStream& s = klaStream;
    if (count > s.fileLength - s.readOffset) count = s.fileLength - s.readOffset;
    if (count <= 0) return 0;
    const int64_t got = rtFileReadAt(s.file, s.readOffset, to, count);
    if (got < count) source.readFailed = true;
    if (got <= 0) return 0;
    s.readOffset += got;
    return got;
}

sf_count_t writeCallback(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t tellCallback(void*) {
    return klaStream.readOffset;
}

SF_VIRTUAL_IO io = {lengthCallback, seekCallback, readCallback, writeCallback, tellCallback};

} // namespace

bool klaStreamSndfileOpen(int32_t kind) {
    KlaStream& s = klaStream;
    s.readOffset = 0;
    source.readFailed = false;
    if (!klaSndfileOpenForDownmix(&io, nullptr, kind, &source.open)) return false;
    const SF_INFO& info = source.open.info;
    source.channels = info.channels;
    const int32_t encoding = info.format & SF_FORMAT_SUBMASK;
    source.asSamples = info.channels == s.channels &&
                       (encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_S8 ||
                        encoding == SF_FORMAT_PCM_U8);
    source.in = static_cast<float*>(
        malloc(sizeof(float) * static_cast<size_t>(info.channels) * KLA_STREAM_BLOCK_FRAMES));
    source.out = static_cast<float*>(malloc(sizeof(float) * 2 * KLA_STREAM_BLOCK_FRAMES));
    if (!source.in || !source.out) {
        klaLoadErrorSet("out of memory");
        klaStreamSndfileClose();
        return false;
    }
    s.sourceRate = info.samplerate;
    s.sourceChannels = info.channels;
    return true;
}

KlaStreamRead klaStreamSndfileNext(KlaStreamBlock* block, int32_t maxFrames) {
    KlaStream& s = klaStream;
    if (maxFrames > KLA_STREAM_BLOCK_FRAMES) maxFrames = KLA_STREAM_BLOCK_FRAMES;
    if (maxFrames < 1) maxFrames = 1;
    const sf_count_t frames = source.asSamples
                                  ? sf_readf_short(source.open.file, s.decodeBuffer, maxFrames)
                                  : sf_readf_float(source.open.file, source.in, maxFrames);
    if (frames <= 0) {
        if (source.readFailed || sf_error(source.open.file) != SF_ERR_NO_ERROR)
            return KLA_STREAM_READ_FAILED;
        return KLA_STREAM_READ_PASS_END;
    }
    block->samples = nullptr;
    block->floats = nullptr;
    if (source.asSamples) {
        block->samples = s.decodeBuffer;
    } else if (source.channels == s.channels) {
        block->floats = source.in;
    } else {
        klaDownmix(source.in, frames, source.channels, source.open.leftGains,
                   source.open.rightGains, s.channels, source.out);
        block->floats = source.out;
    }
    block->frames = static_cast<int32_t>(frames);
    block->rate = s.sourceRate;
    return KLA_STREAM_READ_BLOCK;
}

bool klaStreamSndfileRewind() {
    return sf_seek(source.open.file, 0, SEEK_SET) == 0;
}

void klaStreamSndfileClose() {
    if (source.open.file) sf_close(source.open.file);
    source.open.file = nullptr;
    free(source.in);
    free(source.out);
    source.in = nullptr;
    source.out = nullptr;
}
