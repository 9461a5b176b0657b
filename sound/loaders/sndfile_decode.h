// Decoding a whole sound file held in memory with libsndfile: WAV beyond 8/16-bit PCM, RF64,
// Wave64, AIFF, FLAC and Ogg Opus. libsndfile reads many more formats; only those above reach
// it, and only after their signature was checked (file_kind.h) and libsndfile agrees on the
// container and the encoding.
#pragma once
#include <sndfile.h>
#include <stdint.h>

#include "sound/loaders/downmix.h"

// A file open for reading as mixed down: libsndfile's handle, what it says of the file, and
// each channel's gains into the left and right output (downmix.h), taken from the file's own
// channel map where it has one, else from the kind's default order. Reads give floats at full
// scale +-1.0 (float files beyond it keep their values).
struct KlaSndfileDownmix {
    SNDFILE* file;
    SF_INFO info;
    float leftGains[KLA_MAX_CHANNELS];
    float rightGains[KLA_MAX_CHANNELS];
};

// Opens the file read through `io` and `user`, expecting the file kind `kind`. False when
// libsndfile refuses it or finds another container, an encoding not listed for the kind, or
// more than KLA_MAX_CHANNELS channels; the load error then says why. sf_close(open->file)
// closes it.
bool klaSndfileOpenForDownmix(SF_VIRTUAL_IO* io, void* user, int32_t kind, KlaSndfileDownmix* open);

// Decoded sound: interleaved float frames, full scale +-1.0, at the file's own rate.
struct KlaDecodedSound {
    float* frames; // malloc'ed; the caller frees it
    int64_t frameCount;
    int32_t channels;
    int32_t rate;
};

// Decodes the whole file of kind `kind` in `data` and mixes it down to `outChannels` (1 or 2)
// channels as it goes (downmix.h). More than `maxFrames` frames fail ("too long"). 1 on
// success; 0 with the load error set ("the FLAC stream ends early", ...).
int32_t klaSndfileDecode(const uint8_t* data, int64_t size, int32_t kind, int32_t outChannels,
                         int64_t maxFrames, KlaDecodedSound* sound);

// Decodes straight into a wave of the device's format (float_wave.h), without holding the whole
// sound as floats where the file tells its length; the picking rule and files of unknown
// length go through klaSndfileDecode. Waves longer than maxWaveBytes fail. 1 with a calloc'ed
// buffer and its length; 0 with the load error set.
int32_t klaSndfileDecodeToWave(const uint8_t* data, int64_t size, int32_t kind, int32_t deviceRate,
                               int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                               int32_t* byteLength);
