// The arithmetic of sounds in space: distance models, the equal-power pan law and the doppler
// shift, as plain functions of numbers (no engine state), worked out once per buffer per sound.
#pragma once
#include <stdint.h>

// Gain from the distance between listener and sound under one of the KLA_DISTANCE_* models,
// clamped to 0 ... 1. Non-clamped models use the distance as it is; clamped ones first clamp
// it to reference ... maximum (and attenuate nothing when maximum < reference).
//   inverse:  reference / (reference + rolloff × (distance − reference))
//   linear:   max(0, 1 − rolloff × (distance − reference) / (maximum − reference))
//   exponent: (distance / reference) ^ −rolloff
// A formula that cannot be worked out (reference 0, maximum equal to reference, a distance 0
// under the exponent model, a divisor of 0 or less) leaves the gain at 1.
float klaDistanceGain(int32_t model, float distance, float reference, float maximum, float rolloff);

// Equal-power gains for a sound's left-right component `side` (-1 left ... 1 right, the sine
// of its angle off the listener's forward axis): with a = (side + 1) × pi / 4, left = cos a,
// right = sin a, so left² + right² = 1 (both 0.7071 in the middle).
void klaEqualPowerGains(float side, float* left, float* right);

// The doppler ratio by which a sound's frequency changes, (c - vl) / (c - vs): c is the speed
// of sound, vs and vl are the sound's and the listener's velocities projected on the unit
// vector from the sound to the listener, each times the doppler factor (so a sound coming
// closer has vs > 0 and sounds higher, and so does a listener coming closer, vl < 0). A
// listener outrunning the waves (vl >= c) gives the lowest ratio, a sound at or above c the
// highest; the ratio is kept within kKlaDopplerLowest ... kKlaDopplerHighest.
constexpr float kKlaDopplerLowest = 1.0f / 16.0f;
constexpr float kKlaDopplerHighest = 16.0f;
float klaDopplerRatio(float soundSpeed, float listenerSpeed, float speedOfSound);
