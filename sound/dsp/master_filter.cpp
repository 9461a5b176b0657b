// Peaking equaliser biquads after the common audio-equaliser formulas, except that A is the
// linear amplitude of the gain (the boost at the centre is A squared).
#include "sound/dsp/master_filter.h"
#include "sound/dsp/sample_convert.h"

#include <math.h>

namespace {
const double TWO_PI = 6.283185307179586;
const double HALF_LN2 = 0.34657359027997264;

float clampSetting(float value, float lowest, float highest, float ifNaN) {
    if (value != value) return ifNaN;
    return value < lowest ? lowest : value > highest ? highest : value;
}

// The poles lie inside the unit circle exactly when the stored (rounded) coefficients do:
// denominator 1 - a1 z^-1 - a2 z^-2.
bool stable(float a1, float a2) {
    return fabs(static_cast<double>(a2)) < 1.0 &&
           fabs(static_cast<double>(a1)) < 1.0 - static_cast<double>(a2);
}
} // namespace

void klaDesignMasterFilter(KlaMasterFilter* filter, float centre, float gainDb, float octaves,
                           float rate) {
    const float lowestCentre = rate * KLA_FILTER_LOWEST_CENTRE;
    centre = clampSetting(centre, lowestCentre, rate * KLA_FILTER_HIGHEST_CENTRE, lowestCentre);
    octaves = clampSetting(octaves, KLA_FILTER_MIN_OCTAVES, KLA_FILTER_MAX_OCTAVES,
                           KLA_FILTER_MIN_OCTAVES);
    gainDb = clampSetting(gainDb, -KLA_FILTER_MAX_GAIN_DB, KLA_FILTER_MAX_GAIN_DB, 0.0f);

    const double omega = static_cast<double>(centre) / static_cast<double>(rate) * TWO_PI;
    const double a = pow(10.0, 0.05 * static_cast<double>(gainDb));
    const double s = sin(omega);
    const double t = omega / s * static_cast<double>(octaves) * HALF_LN2;
    // alpha / A sets how close the poles come to the unit circle; past these bounds (very
    // narrow bands with large boosts, very wide ones near half the rate) float coefficients
    // would no longer hold them inside.
    double alphaPerA = s * sinh(t) / a;
    alphaPerA = alphaPerA < 1e-5 ? 1e-5 : alphaPerA > 1e3 ? 1e3 : alphaPerA;
    const double alpha = alphaPerA * a;
    const double inv = 1.0 / (1.0 + alphaPerA);
    float b0 = static_cast<float>((1.0 + alpha * a) * inv);
    float b1 = static_cast<float>(-2.0 * cos(omega) * inv);
    float b2 = static_cast<float>((1.0 - alpha * a) * inv);
    float a1 = -b1;
    float a2 = static_cast<float>((alphaPerA - 1.0) * inv);
    // A rate that gives no defined band (not a device rate): the signal passes unchanged.
    if (!isfinite(b0) || !isfinite(b1) || !isfinite(b2) || !stable(a1, a2)) {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
    filter->centreFrequency = centre;
    filter->rate = rate;
    filter->octaves = octaves;
    filter->gainDb = gainDb;
    filter->amplitude = static_cast<float>(a);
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
    s->y1 = static_cast<float>(y);
    return y;
}

// A state that is no longer finite would keep every later buffer silent: start afresh.
inline KlaBiquadState finiteOrCleared(const KlaBiquadState& s) {
    if (isfinite(s.x1 + s.x2 + s.y1 + s.y2)) return s;
    return KlaBiquadState{0, 0, 0, 0};
}

inline Coefficients coefficientsOf(const KlaMasterFilter* f) {
    return Coefficients{f->b0, f->b1, f->b2, f->a1, f->a2};
}

void klaMasterFilterMono(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 2) return;
    const Coefficients c = coefficientsOf(filter);
    KlaBiquadState state = filter->left;
    int16_t* out = static_cast<int16_t*>(dst);
    const int16_t* in = static_cast<const int16_t*>(src);
    const int32_t samples = nBytes / 2;
    for (int32_t i = 0; i < samples; ++i) out[i] = klaSaturate16(biquadStep(c, in[i], &state));
    filter->left = finiteOrCleared(state);
}

// The channels are independent, so running them side by side gives the same samples as all
// left samples first and then all right ones, at twice the speed.
void klaMasterFilterStereo(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes) {
    if (!dst || !src || !filter || nBytes < 4) return;
    const Coefficients c = coefficientsOf(filter);
    KlaBiquadState left = filter->left, right = filter->right;
    int16_t* out = static_cast<int16_t*>(dst);
    const int16_t* in = static_cast<const int16_t*>(src);
    const int32_t frames = nBytes / 4;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = in[2 * i], r = in[2 * i + 1];
        out[2 * i] = klaSaturate16(biquadStep(c, l, &left));
        out[2 * i + 1] = klaSaturate16(biquadStep(c, r, &right));
    }
    filter->left = finiteOrCleared(left);
    filter->right = finiteOrCleared(right);
}
