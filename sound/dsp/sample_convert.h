// Float results back to 16-bit samples: nearest integer, clamped instead of wrapped.
#pragma once
#include <math.h>
#include <stdint.h>

inline int16_t klaSaturate16(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    if (!(value == value)) return 0; // NaN
    return (int16_t)lrint(value);
}
