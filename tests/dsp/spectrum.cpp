/*
 * Spectral helpers: an unnormalised radix-2 FFT, the strongest frequency of a Hann-windowed block,
 * and a tone's amplitude found by correlation.
 */
#include "spectrum.h"

#include <cmath>
#include <complex>

// sign -1 gives the forward transform and +1 the inverse, which is not divided by n; n must be a
// power of two.
void fftInPlace(std::vector<std::complex<double>>& a, int sign) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step =
            std::polar(1.0, sign * 2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

double dominantFrequency(const std::vector<double>& samples, double rate) {
    const size_t n = samples.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = samples[i] *
               (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    fftInPlace(a, -1);
    // The search skips DC and stops at n/2 - 1, so peak - 1 and peak + 1 are valid indices.
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    const double l = std::log(std::abs(a[peak - 1]) + 1e-12);
    const double c = std::log(std::abs(a[peak]) + 1e-12);
    const double r = std::log(std::abs(a[peak + 1]) + 1e-12);
    // The parabola through the log magnitudes puts the vertex within half a bin of the peak. The
    // offset is 0 when l equals r.
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return (static_cast<double>(peak) + offset) * rate / static_cast<double>(n);
}

double amplitudeAt(const int16_t* samples, int32_t count, int32_t stride, double f, double rate) {
    double s = 0.0, c = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double phase = 2.0 * M_PI * f * static_cast<double>(i) / rate;
        s += samples[i * stride] * std::sin(phase);
        c += samples[i * stride] * std::cos(phase);
    }
    // For whole periods of a sine at f, this equals the sine's amplitude.
    return 2.0 * std::hypot(s, c) / static_cast<double>(count);
}
