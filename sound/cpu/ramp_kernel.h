// The per-sample side of gain ramps (sound/core/gain_ramp.h): a straight line of gains.
#pragma once
#include <stdint.h>

// Scales the first frames of 16-bit samples (1 or 2 channels) in place by gains on a straight
// line: frame i gets from + (to - from) × (done + i + 1) / length, per channel (the left gain
// on mono), rounded to the nearest and saturated. Stops where the ramp ends; returns the
// frames it covered, min(frames, length - done).
int32_t klaRampGains(int16_t* samples, int32_t channels, int32_t frames, const float from[2],
                     const float to[2], int32_t done, int32_t length);

// The gains without a ramp, as the device kernels work them out: the volume (SCALE16, unless
// exactly 1), then on stereo the pan's gains (PAN16, unless both are 1). A pan's gains come as
// one pair, so one of them is exactly 1; a pair of which neither is 1 (a sound placed in
// space) is worked out in one pass, volume times each gain.
void klaApplyVoiceGains(uint8_t* buffer, int32_t channels, float volume, float leftGain,
                        float rightGain, int32_t bytes);

// A ramp over the buffer's first frames (klaRampGains); past its end the buffer gets the
// settled gains exactly as without ramps (klaApplyVoiceGains), or silence when `silent`.
// Returns the frames the ramp covered.
int32_t klaRampThenSettle(uint8_t* buffer, int32_t channels, int32_t bytes, const float from[2],
                          const float to[2], int32_t done, int32_t length, float volume,
                          float leftGain, float rightGain, bool silent);
