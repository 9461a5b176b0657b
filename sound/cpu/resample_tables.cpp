// The sinc mode's polyphase tables, built once: Kaiser-windowed sinc, each phase's row scaled
// to a gain of exactly 1 at 0 Hz, so that the phases differ only where they must.
#include "sound/cpu/resampler.h"

#include <math.h>
#include <mutex>
#include <stdlib.h>

namespace {

KlaSincLevel levels[kKlaSincLevels];
std::once_flag built;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1.0, term = 1.0, quarter = x * x / 4.0;
    for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
        term *= quarter / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// The kernel at a distance of d frames, for a level of `taps` taps and a cutoff (of the rate).
double kernel(double d, int32_t taps, double cutoff) {
    double half = taps / 2.0;
    double x = d / half;
    if (x <= -1.0 || x >= 1.0) return 0.0;
    double window = besselI0(kKlaSincKaiserBeta * sqrt(1.0 - x * x)) / besselI0(kKlaSincKaiserBeta);
    double arg = 2.0 * cutoff * d;
    double sinc = fabs(arg) < 1e-12 ? 1.0 : sin(M_PI * arg) / (M_PI * arg);
    return 2.0 * cutoff * sinc * window;
}

// One phase (0 ... kKlaSincPhases, the last one being the next frame's phase 0) as floats.
void phaseRow(int32_t phase, int32_t taps, double cutoff, float* out) {
    double values[128];
    double sum = 0.0;
    double offset = static_cast<double>(phase) / kKlaSincPhases;
    for (int32_t j = 0; j < taps; ++j) {
        values[j] = kernel(offset + taps / 2 - 1 - j, taps, cutoff);
        sum += values[j];
    }
    for (int32_t j = 0; j < taps; ++j) out[j] = static_cast<float>(values[j] / sum);
}

void build() {
    for (int32_t k = 0; k < kKlaSincLevels; ++k) {
        KlaSincLevel& level = levels[k];
        level.taps = kKlaSincBaseTaps + 8 * k;
        level.stretch = static_cast<double>(level.taps) / kKlaSincBaseTaps;
        double cutoff = kKlaSincCutoff / level.stretch;
        size_t floats = static_cast<size_t>(kKlaSincPhases) * 2 * level.taps;
        float* rows = static_cast<float*>(aligned_alloc(32, floats * sizeof(float)));
        if (!rows) abort(); // a few hundred kilobytes at start-up
        float next[128];
        phaseRow(0, level.taps, cutoff, rows);
        for (int32_t p = 0; p < kKlaSincPhases; ++p) {
            float* row = rows + static_cast<size_t>(p) * 2 * level.taps;
            phaseRow(p + 1, level.taps, cutoff, next);
            for (int32_t j = 0; j < level.taps; ++j) row[level.taps + j] = next[j] - row[j];
            if (p + 1 < kKlaSincPhases)
                for (int32_t j = 0; j < level.taps; ++j) row[2 * level.taps + j] = next[j];
        }
        level.rows = rows;
    }
}

} // namespace

void klaPrepareResampler() {
    std::call_once(built, build);
}

const KlaSincLevel* klaSincLevel(int32_t index) {
    return &levels[index];
}

const KlaSincLevel* klaSincLevelFor(float speed) {
    double s = fabs(static_cast<double>(speed));
    int32_t k = 0;
    if (s > 1.0) {
        double needed = ceil((s - 1.0) * 3.0 - 1e-9);
        k = needed >= kKlaSincLevels - 1 ? kKlaSincLevels - 1 : static_cast<int32_t>(needed);
    }
    return &levels[k];
}

uint64_t klaResampleStep(float speed) {
    double step = fabs(static_cast<double>(speed)) * 4294967296.0;
    return static_cast<uint64_t>(nearbyint(step));
}
