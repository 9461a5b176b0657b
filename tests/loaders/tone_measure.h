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

// The tone over the whole wave, first and last frames included, where a converter starts up
// and is flushed: a sine of `frequency` (its amplitude and phase by least squares over all
// frames) is taken out of channel `channel`, and what is left is measured in blocks of 10 ms
// against the sine's power, over the first `toneFrames` frames (the tone's own length: what a
// format pads after it is not the tone). A tone missing, late, cut, faded or broken anywhere
// shows in its block.
struct ToneEdges {
    double firstDb = 0;      // the first block's residual against the tone, in dB
    double lastDb = 0;       // the last whole block's
    double worstDb = -300;   // the worst block's
    double worstSeconds = 0; // where the worst block starts
};
ToneEdges measureToneEdges(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                           double rate, double frequency, int64_t toneFrames);
