// Measurement helpers for the dsp tests, independent of the engine's own FFT.
#pragma once
#include <complex>
#include <stdint.h>
#include <vector>

// Unnormalised radix-2 transform in double precision; sign -1 forward, +1 inverse. The length
// must be a power of two.
void fftInPlace(std::vector<std::complex<double>>& a, int sign);

// Frequency (Hz) of the strongest component of the samples, from a Hann-windowed FFT with
// parabolic interpolation of the peak. The length must be a power of two.
double dominantFrequency(const std::vector<double>& samples, double rate);

// Amplitude of the component at frequency f, by projection onto sine and cosine.
double amplitudeAt(const int16_t* samples, int32_t count, int32_t stride, double f, double rate);
