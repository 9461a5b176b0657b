// The phase-vocoder pitch shifter: frame 1024, oversampling 8, step 128, spectral peaks moved
// with their surroundings (peak_shift.h). Each variant keeps one process-wide state, so
// consecutive calls process one continuous signal and the output lags the input by 1024
// frames. Calls on one variant are serialised by a lock of its own.
#pragma once
#include <stdint.h>

// Factors are clamped to four octaves either way.
#define KLA_PITCH_MIN (1.0f / 16.0f)
#define KLA_PITCH_MAX 16.0f

// The factor a call works with: clamped to KLA_PITCH_MIN ... KLA_PITCH_MAX, and 0 for NaN,
// zero and negative factors, which make silence while the analysis runs on.
float klaUsablePitch(float pitch);

// src and dst hold 16-bit samples, one per frame (mono) or left, right (stereo). The result
// does not depend on the sample rate.
void klaPitchShiftMono(void* dst, const void* src, float pitch, int32_t frames);
void klaPitchShiftStereo(void* dst, const void* src, float pitch, int32_t frames);

// Back to the state at program start: the first 1024 output frames are silent again.
void klaPitchShiftReset();
