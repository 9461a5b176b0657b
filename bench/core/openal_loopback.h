// OpenAL Soft's loopback device, opened at 16-bit stereo so that a program can render its mix
// buffer by buffer beside the engine's. Only built where its development package exists.
#pragma once
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <stdint.h>

// Opens the loopback device at `rate` Hz, 16-bit stereo, and makes its context current.
// `extraAttributes` (pairs ended by 0, or null) are added to the context's attributes. False
// when the extension, the device or the context is missing; nothing is left open then.
bool loopbackOpen(int32_t rate, const ALCint* extraAttributes);
// Renders `frames` interleaved stereo frames into out; only after loopbackOpen succeeded.
void loopbackRender(int16_t* out, int32_t frames);
// The index of the last resampler whose name contains `part` ("Nearest", "Cubic", "23rd"), or
// -1 when there is none or the device cannot name its resamplers.
ALint loopbackResampler(const char* part);
// Closes the context and the device; harmless when they are not open.
void loopbackClose();
