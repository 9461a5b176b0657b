// The pitch shifter's bin mapping. Each spectral peak owns the bins around it down to the
// troughs on either side (its region of influence). The whole region is moved as one block by
// the whole number of bins nearest to where the peak's frequency goes, and every bin of the
// region takes the peak's new phase plus its own phase offset from the peak, so the block
// stays one coherent partial and the overlap-add keeps its level.
#pragma once
#include <stdint.h>

struct KlaPeakShiftFrame {
    const float* magnitude; // per analysis bin
    const float* phase;     // per analysis bin, as measured in this frame
    const float* deviation; // phase advance over one step beyond the bin's own, wrapped to ±pi
    int32_t bins;           // analysis bins taken part in (the bins 0 ... bins - 1)
    double advancePerBin;   // phase advance of bin 1 over one step: 2 pi / oversampling
};

// What a channel keeps of the previous frame, per analysis bin.
struct KlaPeakHistory {
    float* synthesisPhase; // the phase the bin was given, at the middle of the frame
    int16_t* regionPeak;   // the peak of the region the bin belonged to
    float* magnitude;      // the bin's magnitude
};

// Adds the moved regions to spectrum (interleaved re/im of the output bins 0 ... bins - 1,
// cleared by the caller) and advances the history to this frame. A peak within one bin of the
// previous frame's peak at its place continues that peak's phase; any other peak is a new
// partial and starts from its measured phase, so that two channels carrying the same partial
// give it the same phase whatever came before. pitch must be positive and finite.
void klaShiftPeaks(float* spectrum, const KlaPeakShiftFrame& frame, KlaPeakHistory history,
                   float pitch);
