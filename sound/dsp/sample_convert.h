// Rounding and conversion of float results back to 16-bit samples.
#pragma once
#include <stdint.h>

// Nearest integer, ties to even, for |value| below 2^51 (inline, where lrint is a call).
inline double klaRoundToEven(double value) {
    const double shift = 6755399441055744.0; // 1.5 * 2^52: no fraction bits left
    return (value + shift) - shift;
}

// The same for floats below 2^22 in magnitude.
inline float klaRoundToEvenF(float value) {
    const float shift = 12582912.0f; // 1.5 * 2^23
    return (value + shift) - shift;
}

// Nearest integer, clamped to the 16-bit range instead of wrapped; NaN gives 0.
inline int16_t klaSaturate16(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    if (!(value == value)) return 0;
    return static_cast<int16_t>(klaRoundToEven(value));
}
