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

// Adds the moved regions to spectrum (interleaved re/im of the output bins 0 ... bins - 1,
// cleared by the caller). synthesisPhase holds, per analysis bin, the phase that bin was given
// in the previous frame; it is advanced to this frame's. pitch must be positive and finite.
void klaShiftPeaks(float* spectrum, const KlaPeakShiftFrame& frame, float* synthesisPhase,
                   float pitch);
