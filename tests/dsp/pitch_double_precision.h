// The pitch shifter's own design restated in double precision: Hann-windowed 1024-point frames
// every 128 samples, per-bin phase advance beyond the bin's own, each magnitude peak's region
// (down to the troughs) moved by the whole number of bins nearest to (pitch - 1) times the
// peak's measured frequency, the region's phases (taken at the middle of the frame) locked to
// the peak's, overlap-add with the window again. A peak continues the phase of the last frame's
// peak at its place (within one bin, and not more than twice as loud now); any other starts
// from its measured phase. Mono, one continuous signal.
// It follows the same design, so comparing with it checks the float implementation's precision
// and bookkeeping, not the design: whether the output has the right pitch and level is checked
// by measurement (the level and frequency table in pitch_shift_test.cpp).
#pragma once
#include <stdint.h>
#include <vector>

std::vector<double> doublePrecisionPitchShift(const std::vector<int16_t>& input, double pitch);
