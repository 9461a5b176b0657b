// The phase-vocoder pitch shifter: frame 1024, oversampling 8, step 128. Each variant keeps one
// process-wide state, so consecutive calls process one continuous signal and the output lags
// the input by 1024 frames. Only one thread may use a variant at a time.
#pragma once
#include <stdint.h>

// src and dst hold 16-bit samples, one per frame (mono) or left, right (stereo).
void klaPitchShiftMono(void* dst, const void* src, float pitch, float rate, int32_t frames);
void klaPitchShiftStereo(void* dst, const void* src, float pitch, float rate, int32_t frames);

// Back to the state at program start (for tests that need a fresh signal).
void klaPitchShiftReset();
