// The Ogg Vorbis source of a stream: libvorbisfile reads the file through callbacks and
// hands out exact sample positions, so going back to sample 0 for the next pass joins the
// last sample of the file to its first without a gap or a repeated sample.
#include "runtime/file.h"
#include "sound/loaders/downmix.h"
#include "sound/loaders/load_error.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

bool readFailed = false; // the file ended before its length said

// More than two channels are mixed down as the loaders do, in float.
struct VorbisDownmix {
    float* in;  // channels × KLA_STREAM_BLOCK_FRAMES
    float* out; // 2 × KLA_STREAM_BLOCK_FRAMES
    float leftGains[KLA_MAX_CHANNELS];
    float rightGains[KLA_MAX_CHANNELS];
};
VorbisDownmix downmix = {nullptr, nullptr, {}, {}};

// The block of `frames` frames in the block buffer, mixed down into downmix.out.
void mixDown(int32_t frames) {
    KlaStream& s = klaStream;
    const int64_t samples = static_cast<int64_t>(frames) * s.sourceChannels;
    for (int64_t i = 0; i < samples; ++i) downmix.in[i] = s.blockBuffer[i] / 32768.0f;
    klaDownmix(downmix.in, frames, s.sourceChannels, downmix.leftGains, downmix.rightGains,
               s.channels, downmix.out);
}

size_t readCallback(void* to, size_t size, size_t count, void*) {
    KlaStream& s = klaStream;
    if (size == 0 || count == 0) return 0;
    int64_t bytes = static_cast<int64_t>(size * count);
    if (bytes > s.fileLength - s.readOffset) bytes = s.fileLength - s.readOffset;
    if (bytes <= 0) return 0;
    const int64_t got = rtFileReadAt(s.file, s.readOffset, to, bytes);
    if (got < bytes) readFailed = true;
    if (got <= 0) return 0;
    s.readOffset += got;
    return static_cast<size_t>(got) / size;
}

int seekCallback(void*, ogg_int64_t offset, int whence) {
    KlaStream& s = klaStream;
    int64_t to = offset;
    if (whence == SEEK_CUR) to += s.readOffset;
    if (whence == SEEK_END) to += s.fileLength;
    if (to < 0 || to > s.fileLength) return -1;
    s.readOffset = to;
    return 0;
}

long tellCallback(void*) {
    return static_cast<long>(klaStream.readOffset);
}

// The file stays open: the stream closes it.
const ov_callbacks callbacks = {readCallback, seekCallback, nullptr, tellCallback};

} // namespace

bool klaStreamVorbisOpen() {
    KlaStream& s = klaStream;
    s.readOffset = 0;
    readFailed = false;
    if (ov_open_callbacks(&s, &s.vorbis, nullptr, 0, callbacks) != 0) {
        klaLoadErrorSet(readFailed
                            ? "the file could not be read"
                            : "the Ogg Vorbis stream cannot be read (its headers are damaged)");
        return false;
    }
    s.vorbisOpen = 1;
    const vorbis_info* info = ov_info(&s.vorbis, -1);
    const int32_t channels = info ? info->channels : 0;
    if (channels < 1 || channels > KLA_MAX_CHANNELS || !info || info->rate < 1) {
        klaLoadErrorSet("the Ogg Vorbis stream has %d channels at %ld Hz (1 to %d are read)",
                        channels, info ? info->rate : 0L, KLA_MAX_CHANNELS);
        klaStreamVorbisClose();
        return false;
    }
    if (channels > 2) {
        int32_t speakers[KLA_MAX_CHANNELS];
        klaDefaultSpeakers(channels, KLA_ORDER_VORBIS, speakers);
        klaDownmixGains(channels, speakers, downmix.leftGains, downmix.rightGains);
        downmix.in = static_cast<float*>(
            malloc(sizeof(float) * static_cast<size_t>(channels) * KLA_STREAM_BLOCK_FRAMES));
        downmix.out = static_cast<float*>(malloc(sizeof(float) * 2 * KLA_STREAM_BLOCK_FRAMES));
        if (!downmix.in || !downmix.out) {
            klaLoadErrorSet("out of memory");
            klaStreamVorbisClose();
            return false;
        }
    }
    s.sourceChannels = channels;
    s.sourceRate = static_cast<int32_t>(info->rate);
    s.blockBuffer = static_cast<int16_t*>(
        malloc(static_cast<size_t>(channels) * KLA_STREAM_BLOCK_FRAMES * sizeof(int16_t)));
    if (!s.blockBuffer) {
        klaLoadErrorSet("out of memory");
        klaStreamVorbisClose();
        return false;
    }
    return true;
}

KlaStreamRead klaStreamVorbisNext(KlaStreamBlock* block, int32_t maxFrames) {
    KlaStream& s = klaStream;
    if (maxFrames > KLA_STREAM_BLOCK_FRAMES) maxFrames = KLA_STREAM_BLOCK_FRAMES;
    if (maxFrames < 1) maxFrames = 1;
    for (;;) {
        int section = 0;
        const long got = ov_read(&s.vorbis, reinterpret_cast<char*>(s.blockBuffer),
                                 maxFrames * s.sourceChannels * 2, 0, 2, 1, &section);
        if (got == OV_HOLE) continue; // a gap in the data: go on after it
        if (got == 0) return readFailed ? KLA_STREAM_READ_FAILED : KLA_STREAM_READ_PASS_END;
        if (got < 0) return KLA_STREAM_READ_FAILED;
        const vorbis_info* info = ov_info(&s.vorbis, section);
        // A chained file may change its layout; the stream keeps the first link's.
        if (!info || info->channels != s.sourceChannels) return KLA_STREAM_READ_FAILED;
        const int32_t frames = static_cast<int32_t>(got / (2 * s.sourceChannels));
        const int16_t* in = s.blockBuffer;
        int16_t* out = s.decodeBuffer;
        block->floats = nullptr;
        if (s.sourceChannels > 2) {
            mixDown(frames);
            block->samples = nullptr;
            block->floats = downmix.out;
        } else if (s.sourceChannels == s.channels) {
            block->samples = in;
        } else if (s.channels == 1) {
            for (int32_t i = 0; i < frames; ++i)
                out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
            block->samples = out;
        } else {
            for (int32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
            block->samples = out;
        }
        block->frames = frames;
        block->rate = static_cast<int32_t>(info->rate);
        return KLA_STREAM_READ_BLOCK;
    }
}

bool klaStreamVorbisRewind() {
    return ov_pcm_seek(&klaStream.vorbis, 0) == 0;
}

void klaStreamVorbisClose() {
    KlaStream& s = klaStream;
    if (s.vorbisOpen) ov_clear(&s.vorbis);
    s.vorbisOpen = 0;
    free(s.blockBuffer);
    s.blockBuffer = nullptr;
    free(downmix.in);
    free(downmix.out);
    downmix.in = nullptr;
    downmix.out = nullptr;
}
