// In-place, unnormalised radix-2 complex FFT of 1024 points over interleaved re/im floats.
#pragma once

enum { KLA_FFT_POINTS = 1024 };

// sign -1: forward transform, +1: inverse transform.
void klaFft1024(float* data, int sign);
