// The Ogg Vorbis source of a stream: libvorbisfile reads the file through callbacks and
// hands out exact sample positions, so going back to sample 0 for the next pass joins the
// last sample of the file to its first without a gap or a repeated sample.
#include "sound/loaders/downmix.h"
#include "sound/loaders/load_error.h"
#include "sound/stream/stream_source.h"

#include <stdio.h>
#include <stdlib.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

struct VorbisSource {
    KlaStreamFile* file;
    OggVorbis_File vorbis;
    int32_t channels; // of the file
    int32_t deviceChannels;
    int16_t decoded[KLA_MAX_CHANNELS * KLA_STREAM_BLOCK_FRAMES]; // a block as decoded
    int16_t samples[2 * KLA_STREAM_BLOCK_FRAMES];                // in the device layout
    // More than two channels are mixed down as the loaders do, in float.
    float in[KLA_MAX_CHANNELS * KLA_STREAM_BLOCK_FRAMES];
    float out[2 * KLA_STREAM_BLOCK_FRAMES];
    float leftGains[KLA_MAX_CHANNELS];
    float rightGains[KLA_MAX_CHANNELS];
};

size_t readCallback(void* to, size_t size, size_t count, void* user) {
    if (size == 0) return 0;
    KlaStreamFile* file = static_cast<VorbisSource*>(user)->file;
    return static_cast<size_t>(klaStreamFileRead(file, to, static_cast<int64_t>(size * count))) /
           size;
}

int seekCallback(void* user, ogg_int64_t offset, int whence) {
    return klaStreamFileSeek(static_cast<VorbisSource*>(user)->file, offset, whence) < 0 ? -1 : 0;
}

long tellCallback(void* user) {
    return static_cast<long>(static_cast<VorbisSource*>(user)->file->offset);
}

// The file stays open: the stream closes it.
const ov_callbacks callbacks = {readCallback, seekCallback, nullptr, tellCallback};

// The block of `frames` frames as decoded, in the device layout.
void toDeviceLayout(VorbisSource* v, int32_t frames, KlaStreamBlock* block) {
    const int16_t* in = v->decoded;
    int16_t* out = v->samples;
    block->samples = nullptr;
    block->floats = nullptr;
    if (v->channels > 2) {
        const int64_t samples = static_cast<int64_t>(frames) * v->channels;
        for (int64_t i = 0; i < samples; ++i) v->in[i] = in[i] / 32768.0f;
        klaDownmix(v->in, frames, v->channels, v->leftGains, v->rightGains, v->deviceChannels,
                   v->out);
        block->floats = v->out;
    } else if (v->channels == v->deviceChannels) {
        block->samples = in;
    } else if (v->deviceChannels == 1) {
        for (int32_t i = 0; i < frames; ++i)
            out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
        block->samples = out;
    } else {
        for (int32_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        block->samples = out;
    }
}

KlaStreamRead next(void* state, KlaStreamBlock* block, int32_t maxFrames) {
    VorbisSource* v = static_cast<VorbisSource*>(state);
    if (maxFrames > KLA_STREAM_BLOCK_FRAMES) maxFrames = KLA_STREAM_BLOCK_FRAMES;
    if (maxFrames < 1) maxFrames = 1;
    for (;;) {
        int section = 0;
        const long got = ov_read(&v->vorbis, reinterpret_cast<char*>(v->decoded),
                                 maxFrames * v->channels * 2, 0, 2, 1, &section);
        if (got == OV_HOLE) continue; // a gap in the data: go on after it
        if (got == 0)
            return v->file->readFailed ? KLA_STREAM_READ_FAILED : KLA_STREAM_READ_PASS_END;
        if (got < 0) return KLA_STREAM_READ_FAILED;
        const vorbis_info* info = ov_info(&v->vorbis, section);
        // A chained file may change its layout; the stream keeps the first link's.
        if (!info || info->channels != v->channels) return KLA_STREAM_READ_FAILED;
        const int32_t frames = static_cast<int32_t>(got / (2 * v->channels));
        toDeviceLayout(v, frames, block);
        block->frames = frames;
        block->rate = static_cast<int32_t>(info->rate);
        return KLA_STREAM_READ_BLOCK;
    }
}

bool rewind(void* state) {
    return ov_pcm_seek(&static_cast<VorbisSource*>(state)->vorbis, 0) == 0;
}

void close(void* state) {
    VorbisSource* v = static_cast<VorbisSource*>(state);
    ov_clear(&v->vorbis);
    free(v);
}

const KlaStreamSourceOps vorbisOps = {next, rewind, close};

} // namespace

bool klaStreamVorbisOpen(KlaStreamSource* source, KlaStreamFile* file, int32_t deviceChannels) {
    VorbisSource* v = static_cast<VorbisSource*>(klaStreamSourceState(sizeof(VorbisSource)));
    if (!v) return false;
    v->file = file;
    v->deviceChannels = deviceChannels;
    if (ov_open_callbacks(v, &v->vorbis, nullptr, 0, callbacks) != 0) {
        klaLoadErrorSet(file->readFailed
                            ? "the file could not be read"
                            : "the Ogg Vorbis stream cannot be read (its headers are damaged)");
        free(v);
        return false;
    }
    const vorbis_info* info = ov_info(&v->vorbis, -1);
    const int32_t channels = info ? info->channels : 0;
    if (channels < 1 || channels > KLA_MAX_CHANNELS || !info || info->rate < 1) {
        klaLoadErrorSet("the Ogg Vorbis stream has %d channels at %ld Hz (1 to %d are read)",
                        channels, info ? info->rate : 0L, KLA_MAX_CHANNELS);
        close(v);
        return false;
    }
    v->channels = channels;
    if (channels > 2) {
        int32_t speakers[KLA_MAX_CHANNELS];
        klaDefaultSpeakers(channels, KLA_ORDER_VORBIS, speakers);
        klaDownmixGains(channels, speakers, v->leftGains, v->rightGains);
    }
    source->ops = &vorbisOps;
    source->state = v;
    source->rate = static_cast<int32_t>(info->rate);
    return true;
}
