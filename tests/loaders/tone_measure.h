// Measuring a loaded sine: its frequency, level and everything else in its spectrum.
#pragma once
#include <stdint.h>

#include <vector>

struct ToneMeasure {
    double frequency = 0; // Hz, from the power-weighted centre of the strongest peak
    double rms = 0;       // of the analysed samples, in 16-bit steps
    double spurDb = 0;    // all power outside the tone's lobe against the tone's, in dB
};

// Analyses 8192 samples of channel `channel` (of `channels` interleaved) from the middle of
// `samples`, under a 4-term Blackman-Harris window. Needs at least 8192 frames.
ToneMeasure measureTone(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                        double rate);
