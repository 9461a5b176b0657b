#include "tests/loaders/tone_measure.h"

#include <math.h>

#include <complex>

namespace {

const int32_t kPoints = 8192;
const int32_t kLobe = 6; // bins either side of the peak counted as the tone

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = -2 * M_PI / static_cast<double>(len);
        std::complex<double> step(cos(angle), sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

ToneMeasure measureTone(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                        double rate) {
    ToneMeasure m;
    int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    if (frames < kPoints) return m;
    int64_t first = (frames - kPoints) / 2;
    std::vector<std::complex<double>> a(kPoints);
    double sumSquares = 0;
    for (int32_t i = 0; i < kPoints; ++i) {
        double x = samples[(first + i) * channels + channel];
        sumSquares += x * x;
        double t = 2 * M_PI * i / (kPoints - 1);
        double w = 0.35875 - 0.48829 * cos(t) + 0.14128 * cos(2 * t) - 0.01168 * cos(3 * t);
        a[i] = x * w;
    }
    m.rms = sqrt(sumSquares / kPoints);
    fft(a);
    std::vector<double> power(kPoints / 2 + 1);
    int32_t peak = 0;
    for (int32_t k = 0; k <= kPoints / 2; ++k) {
        power[k] = std::norm(a[k]);
        if (k > kLobe && power[k] > power[peak]) peak = k;
    }
    double tone = 0, weighted = 0, rest = 0;
    for (int32_t k = 0; k <= kPoints / 2; ++k) {
        if (k >= peak - kLobe && k <= peak + kLobe) {
            tone += power[k];
            weighted += k * power[k];
        } else {
            rest += power[k];
        }
    }
    if (tone <= 0) return m;
    m.frequency = weighted / tone * rate / kPoints;
    m.spurDb = 10 * log10((rest + 1e-30) / tone);
    return m;
}
