// The same voices mixed by a widely used software mixer through its offline loopback
// device, as a reference for the engine's benchmark. Only built where its headers exist.
#pragma once
#include <stdint.h>

// Opens the loopback device at 44,100 Hz stereo 16-bit with `voices` looping stereo sources
// over the given waves (each `bytes` long). False when the device cannot be opened.
bool openAlStart(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes);
// The same at a pitch, with the resampler whose name contains `resampler` ("Nearest", "Cubic",
// "23rd"); false also when there is no such resampler.
bool openAlStartAt(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes,
                   float pitch, const char* resampler);
// Renders one buffer of `frames` frames into out.
void openAlRender(int16_t* out, int32_t frames);
void openAlStop();
