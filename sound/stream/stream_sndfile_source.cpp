// The libsndfile source of a stream: WAV (every encoding the loaders take), RF64, Wave64,
// AIFF, FLAC and Ogg Opus, read from disk through callbacks. libsndfile counts exact sample
// positions (for Opus after the pre-skip), so going back to frame 0 for the next pass joins
// the last sample to the first. More than two channels are mixed down as the loaders do.
#include "sound/loaders/downmix.h"
#include "sound/loaders/sndfile_decode.h"
#include "sound/stream/stream_source.h"

#include <stdlib.h>

namespace {

struct SndfileSource {
    KlaStreamFile* file;
    KlaSndfileDownmix open;
    int32_t deviceChannels;
    // Samples of at most 16 bits in the device's layout are read as 16-bit samples: exactly
    // the values the float path rounds to, without the float detour.
    bool asSamples;
    int16_t samples[2 * KLA_STREAM_BLOCK_FRAMES];
    float in[KLA_MAX_CHANNELS * KLA_STREAM_BLOCK_FRAMES];
    float out[2 * KLA_STREAM_BLOCK_FRAMES];
};

KlaStreamFile* fileOf(void* user) {
    return static_cast<SndfileSource*>(user)->file;
}

sf_count_t lengthCallback(void* user) {
    return fileOf(user)->length;
}

sf_count_t seekCallback(sf_count_t offset, int whence, void* user) {
    return klaStreamFileSeek(fileOf(user), offset, whence);
}

sf_count_t readCallback(void* to, sf_count_t count, void* user) {
    return klaStreamFileRead(fileOf(user), to, count);
}

sf_count_t writeCallback(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t tellCallback(void* user) {
    return fileOf(user)->offset;
}

SF_VIRTUAL_IO io = {lengthCallback, seekCallback, readCallback, writeCallback, tellCallback};

KlaStreamRead next(void* state, KlaStreamBlock* block, int32_t maxFrames) {
    SndfileSource* f = static_cast<SndfileSource*>(state);
    if (maxFrames > KLA_STREAM_BLOCK_FRAMES) maxFrames = KLA_STREAM_BLOCK_FRAMES;
    if (maxFrames < 1) maxFrames = 1;
    const sf_count_t frames = f->asSamples ? sf_readf_short(f->open.file, f->samples, maxFrames)
                                           : sf_readf_float(f->open.file, f->in, maxFrames);
    if (frames <= 0) {
        if (f->file->readFailed || sf_error(f->open.file) != SF_ERR_NO_ERROR)
            return KLA_STREAM_READ_FAILED;
        return KLA_STREAM_READ_PASS_END;
    }
    block->samples = nullptr;
    block->floats = nullptr;
    if (f->asSamples) {
        block->samples = f->samples;
    } else if (f->open.info.channels == f->deviceChannels) {
        block->floats = f->in;
    } else {
        klaDownmix(f->in, frames, f->open.info.channels, f->open.leftGains, f->open.rightGains,
                   f->deviceChannels, f->out);
        block->floats = f->out;
    }
    block->frames = static_cast<int32_t>(frames);
    block->rate = f->open.info.samplerate;
    return KLA_STREAM_READ_BLOCK;
}

bool rewind(void* state) {
    return sf_seek(static_cast<SndfileSource*>(state)->open.file, 0, SEEK_SET) == 0;
}

void close(void* state) {
    SndfileSource* f = static_cast<SndfileSource*>(state);
    sf_close(f->open.file);
    free(f);
}

const KlaStreamSourceOps sndfileOps = {next, rewind, close};

} // namespace

bool klaStreamSndfileOpen(KlaStreamSource* source, KlaStreamFile* file, int32_t kind,
                          int32_t deviceChannels) {
    SndfileSource* f = static_cast<SndfileSource*>(klaStreamSourceState(sizeof(SndfileSource)));
    if (!f) return false;
    f->file = file;
    f->deviceChannels = deviceChannels;
    if (!klaSndfileOpenForDownmix(&io, f, kind, &f->open)) {
        free(f);
        return false;
    }
    const SF_INFO& info = f->open.info;
    const int32_t encoding = info.format & SF_FORMAT_SUBMASK;
    f->asSamples = info.channels == deviceChannels &&
                   (encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_S8 ||
                    encoding == SF_FORMAT_PCM_U8);
    source->ops = &sndfileOps;
    source->state = f;
    source->rate = info.samplerate;
    return true;
}
