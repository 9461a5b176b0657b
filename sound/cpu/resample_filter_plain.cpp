// The sinc mode's inner loop, the reference: one tap at a time in the fixed summation order
// that the SIMD variants (resample_filter_simd.cpp) follow lane by lane.
#include "sound/cpu/resampler.h"

#include <math.h>

namespace {

// Saturated, then rounded to nearest even by the float format itself (adding and taking away
// 1.5 × 2^23 leaves no fraction bits), as the SIMD conversion rounds; no library call.
int16_t toSample(float value) {
    if (value >= 32767.0f) return 32767;
    if (value <= -32768.0f) return -32768;
    float shifted = value + 12582912.0f;
    return static_cast<int16_t>(static_cast<int32_t>(shifted - 12582912.0f));
}

} // namespace

void klaSincFilter_X86(int16_t* dst, const float* const* planes, int32_t channels,
                       const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                       int32_t frames) {
    const int32_t taps = level->taps;
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        uint32_t phase = static_cast<uint32_t>(position);
        const float* row =
            level->rows + static_cast<size_t>(phase >> (32 - kKlaSincPhaseBits)) * 2 * taps;
        const float* delta = row + taps;
        // The place between two phases, from the 24 bits below the phase bits.
        float t = static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        for (int32_t c = 0; c < channels; ++c) {
            const float* x = planes[c] + offset;
            float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (int32_t j = 0; j < taps; ++j) {
                float scaled = t * delta[j];
                float weight = row[j] + scaled;
                float product = weight * x[j];
                sums[j % 8] = sums[j % 8] + product;
            }
            float quad[4], pair[2];
            for (int k = 0; k < 4; ++k) quad[k] = sums[k] + sums[k + 4];
            for (int k = 0; k < 2; ++k) pair[k] = quad[k] + quad[k + 2];
            dst[i * channels + c] = toSample(pair[0] + pair[1]);
        }
    }
}
