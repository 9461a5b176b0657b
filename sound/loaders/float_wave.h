// The last steps of every load that decodes to float: the device's rate by the selected
// converter (rate_convert.h), then 16-bit samples at half of full scale.
#pragma once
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
