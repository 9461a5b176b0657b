// Peak shifting after the phase-locked vocoder: regions found by one climb-and-descend walk
// over the magnitudes, peak phases propagated in double precision (over minutes of signal the
// float sum would drift), region phases locked to their peak, new peaks started afresh.
#include "sound/dsp/peak_shift.h"
#include "sound/dsp/sample_convert.h"

#include <math.h>

namespace {
const double TWO_PI = 6.283185307179586;
const double PI = 3.141592653589793;

inline double wrapPhase(double phase) {
    return phase - TWO_PI * klaRoundToEven(phase / TWO_PI);
}

// Phases are measured from the start of the frame. Measured from its middle instead (sample
// 512 of 1024), bin k's phase is greater by k pi. The partials' phases are kept that way: the
// middle of the window is where overlapping frames meet, so a region moved by one bin more or
// less (in the next frame, or in the other channel) stays in phase there.
inline double middleOffset(int32_t bin) {
    return (bin & 1) ? PI : 0.0;
}

// The peak's phase in this frame and the whole-bin shift of its region.
struct PeakMove {
    double phase;
    int32_t shift;
};

PeakMove movePeak(const KlaPeakShiftFrame& frame, const KlaPeakHistory& history, int32_t peak,
                  float pitch) {
    // The measured frequency of the peak in bins and its advance over one step at the new pitch.
    const double advance = static_cast<double>(peak) * frame.advancePerBin +
                           static_cast<double>(frame.deviation[peak]);
    const double frequency = advance / frame.advancePerBin;
    PeakMove move;
    const int32_t before = history.regionPeak[peak];
    if (before >= peak - 1 && before <= peak + 1 &&
        history.magnitude[peak] >= 0.5f * frame.magnitude[peak])
        move.phase = wrapPhase(static_cast<double>(history.synthesisPhase[peak]) +
                               static_cast<double>(pitch) * advance);
    else
        move.phase = frame.phase[peak] + middleOffset(peak);
    // By the distance the frequency moves, so that the region keeps its offset from the bin
    // grid and a pitch of 1 leaves every bin in place.
    move.shift =
        static_cast<int32_t>(klaRoundToEven((static_cast<double>(pitch) - 1.0) * frequency));
    return move;
}

void moveRegion(float* spectrum, const KlaPeakShiftFrame& frame, const KlaPeakHistory& history,
                int32_t from, int32_t to, int32_t peak, float pitch) {
    const PeakMove move = movePeak(frame, history, peak, pitch);
    const double lock = move.phase - (static_cast<double>(frame.phase[peak]) + middleOffset(peak));
    for (int32_t bin = from; bin < to; ++bin) {
        const double middlePhase = static_cast<double>(frame.phase[bin]) + middleOffset(bin) + lock;
        // Kept also for bins pushed out of the spectrum, so their phase chain continues.
        history.synthesisPhase[bin] = static_cast<float>(wrapPhase(middlePhase));
        history.regionPeak[bin] = static_cast<int16_t>(peak);
        history.magnitude[bin] = frame.magnitude[bin];
        const int32_t target = bin + move.shift;
        if (target < 0 || target >= frame.bins) continue;
        const float phase = static_cast<float>(wrapPhase(middlePhase - middleOffset(target)));
        spectrum[2 * target] += frame.magnitude[bin] * cosf(phase);
        spectrum[2 * target + 1] += frame.magnitude[bin] * sinf(phase);
    }
}
} // namespace

void klaShiftPeaks(float* spectrum, const KlaPeakShiftFrame& frame, KlaPeakHistory history,
                   float pitch) {
    const float* magnitude = frame.magnitude;
    int32_t from = 0;
    while (from < frame.bins) {
        // Up to the peak, then down to the trough, which starts the next region.
        int32_t peak = from;
        while (peak + 1 < frame.bins && magnitude[peak + 1] > magnitude[peak]) ++peak;
        int32_t to = peak + 1;
        while (to < frame.bins && magnitude[to] <= magnitude[to - 1]) ++to;
        if (to < frame.bins) --to; // the trough belongs to the rising side
        moveRegion(spectrum, frame, history, from, to, peak, pitch);
        from = to;
    }
}
