/*
 * Measures a sine in decoded samples in two ways. measureTone windows 8192 frames from the middle
 * of one channel and transforms them with the local FFT. It then divides the power spectrum into
 * the strongest peak's lobe and everything else, giving the peak's weighted frequency and the spur
 * level. measureToneEdges fits a sine of the given frequency by least squares, subtracts it, and
 * reports the residual in 10 ms blocks against the fitted sine's power.
 */
#include "tests/loaders/tone_measure.h"

#include <math.h>

#include <complex>

namespace {

const int32_t kPoints = 8192;
const int32_t kLobe = 6; // bins either side of the peak counted as the tone

// Iterative radix-2 transform in place; the size must be a power of two. The first loop swaps
// entries into bit-reversed order. Each later pass joins halves of length len with twiddles
// stepping by angle -2π/len.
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
    // Takes the middle 8192 frames: for 44100 frames, first = (44100 - 8192) / 2 = 17954.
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
        // Bins up to kLobe never count as the peak, so DC and the lowest bins cannot be taken for
        // the tone.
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
    // Bin k stands for k * rate / 8192 Hz, so a centre at bin 81.7 at 44100 Hz gives about 440 Hz.
    m.frequency = weighted / tone * rate / kPoints;
    m.spurDb = 10 * log10((rest + 1e-30) / tone);
    return m;
}

ToneEdges measureToneEdges(const std::vector<int16_t>& samples, int32_t channels, int32_t channel,
                           double rate, double frequency, int64_t toneFrames) {
    ToneEdges e;
    int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    if (frames > toneFrames) frames = toneFrames;
    // 10 ms blocks: 441 frames at 44100 Hz.
    const int64_t block = static_cast<int64_t>(rate / 100);
    if (block < 1 || frames < block) return e;
    const double w = 2 * M_PI * frequency / rate;
    // Least squares for a cos + b sin: the 2 x 2 normal equations.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int64_t i = 0; i < frames; ++i) {
        double c = cos(w * i), s = sin(w * i), x = samples[i * channels + channel];
        cc += c * c, ss += s * s, cs += c * s, xc += x * c, xs += x * s;
    }
    double det = cc * ss - cs * cs;
    if (det <= 0) return e;
    double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    // (a² + b²) / 2 is the mean power of a cos + b sin.
    double tonePower = (a * a + b * b) / 2;
    if (tonePower <= 0) return e;
    // A leftover shorter than a block is not measured.
    const int64_t blocks = frames / block;
    for (int64_t k = 0; k < blocks; ++k) {
        double rest = 0;
        for (int64_t i = k * block; i < (k + 1) * block; ++i) {
            double d = samples[i * channels + channel] - (a * cos(w * i) + b * sin(w * i));
            rest += d * d;
        }
        double db = 10 * log10(rest / block / tonePower + 1e-30);
        if (k == 0) e.firstDb = db;
        if (k == blocks - 1) e.lastDb = db;
        if (db > e.worstDb) {
            e.worstDb = db;
            e.worstSeconds = static_cast<double>(k * block) / rate;
        }
    }
    return e;
}
