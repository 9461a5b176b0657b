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

// One output sample from the input and the channel's state. The terms that do not depend on
// the previous output are summed first, so that consecutive samples overlap in the pipeline
// (in double precision the order moves the result by far less than one 16-bit step).
struct Coefficients {
    double b0, b1, b2, a1, a2;
};

inline double biquadStep(const Coefficients& c, float x, KlaBiquadState* s) {
    const double y = (c.b0 * x + c.b1 * s->x1 + c.b2 * s->x2 + c.a2 * s->y2) + c.a1 * s->y1;
    s->y2 = s->y1;
    s->x2 = s->x1;
    s->x1 = x;
    s->y1 = (float)y;
    return y;
}

inline Coefficients coefficientsOf(const KlaMasterFilter* f) {
    return Coefficients{f->b0, f->b1, f->b2, f->a1, f->a2};
}

void klaMasterFilterMono(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 2) return;
    const Coefficients c = coefficientsOf(filter);
    KlaBiquadState state = filter->left;
    int16_t* out = (int16_t*)dst;
    const int16_t* in = (const int16_t*)src;
    const int32_t samples = nBytes / 2;
    for (int32_t i = 0; i < samples; ++i) out[i] = klaSaturate16(biquadStep(c, in[i], &state));
    filter->left = state;
}

// The channels are independent, so running them side by side gives the same samples as all
// left samples first and then all right ones, at twice the speed.
void klaMasterFilterStereo(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 4) return;
    const Coefficients c = coefficientsOf(filter);
    KlaBiquadState left = filter->left, right = filter->right;
    int16_t* out = (int16_t*)dst;
    const int16_t* in = (const int16_t*)src;
    const int32_t frames = nBytes / 4;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = in[2 * i], r = in[2 * i + 1];
        out[2 * i] = klaSaturate16(biquadStep(c, l, &left));
        out[2 * i + 1] = klaSaturate16(biquadStep(c, r, &right));
    }
    filter->left = left;
    filter->right = right;
}
