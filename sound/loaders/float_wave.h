// The last steps of every load that decodes to float: the device's rate by the selected
// converter (rate_convert.h), then 16-bit samples at half of full scale.
#pragma once
#include <soxr.h>
#include <stdint.h>

// Most source frames at `rate` whose wave at deviceRate with deviceChannels still fits in
// 2 GiB.
int64_t klaMaxSourceFrames(int32_t rate, int32_t deviceRate, int32_t deviceChannels);

// `frames` holds frameCount interleaved frames of deviceChannels (1 or 2) channels at `rate`,
// full scale +-1.0. 1 with a calloc'ed buffer of 16-bit device frames (full scale becomes
// +-16384; beyond it is clamped) and its length; 0 with the load error set when the wave would
// be empty or too long, or memory runs out.
int32_t klaFloatToWave(const float* frames, int64_t frameCount, int32_t rate, int32_t deviceRate,
                       int32_t deviceChannels, void** samples, int32_t* byteLength);

// The same piece by piece, for decoders that know their length beforehand and should not hold
// the whole sound as floats: the wave is allocated at the start and filled as frames come (at
// the device's rate by rounding, at another rate through libsoxr's streaming interface). The
// picking rule needs the whole sound: use klaFloatToWave for it.
struct KlaWaveSink {
    int16_t* out;
    int64_t outFrames; // room in out
    int64_t written;   // frames in out so far
    int64_t taken;     // source frames put so far
    int32_t channels;
    int32_t rate, deviceRate;
    soxr_t converter; // null at the device's rate
};
// Starts a wave for about `inFrames` source frames. 0 with the load error set.
int32_t klaWaveSinkBegin(KlaWaveSink* sink, int64_t inFrames, int32_t rate, int32_t deviceRate,
                         int32_t deviceChannels);
// Adds `count` frames; 0 with the load error set when libsoxr fails.
int32_t klaWaveSinkPut(KlaWaveSink* sink, const float* frames, int64_t count);
// Drains the converter and hands the wave over, cut to the length the frames put give.
int32_t klaWaveSinkFinish(KlaWaveSink* sink, void** samples, int32_t* byteLength);
// Frees everything after a failure.
void klaWaveSinkAbort(KlaWaveSink* sink);
