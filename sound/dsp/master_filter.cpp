// Peaking equaliser biquads after the common audio-equaliser formulas, except that A is the
// linear amplitude of the gain (the boost at the centre is A squared).
#include "sound/dsp/master_filter.h"
#include "sound/dsp/sample_convert.h"

#include <math.h>

void klaDesignMasterFilter(KlaMasterFilter* filter, float centre, float gainDb, float octaves,
                           float rate) {
    const float omega = centre / rate * 6.2831855f;
    const float a = (float)pow(10.0, 0.05 * (double)gainDb);
    const float s = sinf(omega);
    const float t = omega / s * octaves * 0.3465736f;
    const float alpha = s * (expf(t) - expf(-t)) * 0.5f;
    const float inv = 1.0f / (1.0f + alpha / a);
    float b0 = (1.0f + alpha * a) * inv;
    float b1 = -2.0f * cosf(omega) * inv;
    float b2 = (1.0f - alpha * a) * inv;
    float a1 = -b1;
    float a2 = (alpha / a - 1.0f) * inv;
    // A centre at 0 Hz or at half the rate has no defined band; pass the signal through
    // unchanged instead of letting NaN or infinity into the output.
    if (!isfinite(b0) || !isfinite(b1) || !isfinite(b2) || !isfinite(a1) || !isfinite(a2)) {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
    filter->centreFrequency = centre;
    filter->rate = rate;
    filter->octaves = octaves;
    filter->gainDb = gainDb;
    filter->amplitude = a;
    filter->a1 = a1;
    filter->a2 = a2;
    filter->b0 = b0;
    filter->b1 = b1;
    filter->b2 = b2;
    filter->left = KlaBiquadState{0, 0, 0, 0};
    filter->right = KlaBiquadState{0, 0, 0, 0};
}

// One channel of samples, stride apart (1 for mono, 2 for interleaved stereo).
static void runBiquad(int16_t* dst, const int16_t* src, int32_t count, int32_t stride,
                      const KlaMasterFilter* f, KlaBiquadState* state) {
    const double b0 = f->b0, b1 = f->b1, b2 = f->b2, a1 = f->a1, a2 = f->a2;
    float x1 = state->x1, x2 = state->x2, y1 = state->y1, y2 = state->y2;
    for (int32_t i = 0; i < count; ++i) {
        const float x = src[i * stride];
        const double y = a2 * y2 + a1 * y1 + b2 * x2 + b1 * x1 + b0 * x;
        y2 = y1;
        x2 = x1;
        x1 = x;
        y1 = (float)y;
        dst[i * stride] = klaSaturate16(y);
    }
    *state = KlaBiquadState{x1, x2, y1, y2};
}

void klaMasterFilterMono(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 2) return;
    runBiquad((int16_t*)dst, (const int16_t*)src, nBytes / 2, 1, filter, &filter->left);
}

void klaMasterFilterStereo(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 4) return;
    const int32_t frames = nBytes / 4;
    int16_t* out = (int16_t*)dst;
    const int16_t* in = (const int16_t*)src;
    runBiquad(out, in, frames, 2, filter, &filter->left);
    runBiquad(out + 1, in + 1, frames, 2, filter, &filter->right);
}
