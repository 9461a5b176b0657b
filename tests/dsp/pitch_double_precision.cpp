/*
 * Computes the pitch shift in double precision for one mono signal. Every 128 samples,
 * processFrame transforms the windowed 1024-sample input, moves each peak's region of bins and
 * overlap-adds the resynthesised frame into the accumulator, whose first 128 samples become the
 * next output block. Model carries the per-bin phase, region and magnitude state from one frame to
 * the next.
 */
#include "pitch_double_precision.h"
#include "spectrum.h"

#include <cmath>
#include <complex>

namespace {
// New samples fill input positions LATENCY..N-1, here 896..1023, the last 128 samples of the
// frame.
const int32_t N = 1024, HALF = 512, STEP = 128, LATENCY = N - STEP;

struct Model {
    std::vector<double> window = std::vector<double>(N);
    std::vector<double> input = std::vector<double>(N, 0.0);
    std::vector<double> accumulator = std::vector<double>(N + STEP, 0.0);
    std::vector<double> output = std::vector<double>(STEP, 0.0);
    std::vector<double> lastPhase = std::vector<double>(HALF + 1, 0.0);
    std::vector<double> synthesisPhase = std::vector<double>(HALF + 1, 0.0);
    std::vector<int32_t> regionPeak = std::vector<int32_t>(HALF + 1, 0);
    std::vector<double> lastMagnitude = std::vector<double>(HALF + 1, 0.0);
};

double principal(double phase) {
    return std::remainder(phase, 2.0 * M_PI);
}

void processFrame(Model& m, double pitch) {
    std::vector<std::complex<double>> x(N);
    for (int32_t k = 0; k < N; ++k) x[k] = m.input[k] * m.window[k];
    fftInPlace(x, -1);

    const double perBin = 2.0 * M_PI / 8.0; // a bin's phase advance over one step
    std::vector<double> magnitude(HALF, 0.0), phase(HALF, 0.0), deviation(HALF, 0.0);
    for (int32_t k = 0; k < HALF; ++k) {
        magnitude[k] = 2.0 * std::abs(x[k]);
        phase[k] = std::arg(x[k]);
        deviation[k] = principal(phase[k] - m.lastPhase[k] - k * perBin);
        m.lastPhase[k] = phase[k];
    }

    std::vector<std::complex<double>> y(N, 0.0);
    // A region climbs to a peak, then descends while magnitudes do not rise; its bottom bin starts
    // the next region. E.g. magnitudes 1,3,2,1,4 give peak 1, region 0..2, and the next region
    // starts at 3. Each region holds at least its peak, so the loop always advances.
    for (int32_t from = 0; from < HALF;) {
        int32_t peak = from;
        while (peak + 1 < HALF && magnitude[peak + 1] > magnitude[peak]) ++peak;
        int32_t trough = peak + 1;
        while (trough < HALF && magnitude[trough] <= magnitude[trough - 1]) ++trough;
        const int32_t to = trough < HALF ? trough - 1 : HALF;

        const double advance = peak * perBin + deviation[peak];
        // advance / perBin is the peak's measured frequency in bins. E.g. peak bin 10 with zero
        // deviation at pitch 1.5 moves its region by round(0.5 * 10) = 5 bins.
        const int32_t shift =
            static_cast<int32_t>(std::nearbyint((pitch - 1.0) * advance / perBin));
        // Phases at the middle of the frame: bin k's is greater by k pi.
        auto middle = [&](int32_t bin) { return phase[bin] + M_PI * bin; };
        const bool continues = std::abs(m.regionPeak[peak] - peak) <= 1 &&
                               m.lastMagnitude[peak] >= 0.5 * magnitude[peak];
        const double peakPhase =
            continues ? m.synthesisPhase[peak] + pitch * advance : middle(peak);
        // Adding one offset to every bin of the region keeps their phases relative to the peak.
        const double lock = peakPhase - middle(peak);
        for (int32_t bin = from; bin < to; ++bin) {
            m.synthesisPhase[bin] = principal(middle(bin) + lock);
            m.regionPeak[bin] = peak;
            m.lastMagnitude[bin] = magnitude[bin];
            const int32_t target = bin + shift;
            // Bins moved outside 0..511 are dropped, and bins landing on one target add.
            // Subtracting pi times the target moves the phase from the frame's middle back to its
            // start at the new bin.
            if (target >= 0 && target < HALF)
                y[target] += std::polar(magnitude[bin], m.synthesisPhase[bin] - M_PI * target);
        }
        from = to;
    }
    y[HALF] = x[HALF]; // the value at half the rate passes unchanged
    fftInPlace(y, 1);

    // Windowed twice, 8 frames overlap: the squared Hann window sums to 3; the factor 2 of the
    // one-sided spectrum makes the real part 2 N times the frame.
    for (int32_t k = 0; k < N; ++k) m.accumulator[k] += m.window[k] * y[k].real() / (N * 3.0);
    // The output is copied before both buffers slide by one step and zero-fill their ends.
    for (int32_t k = 0; k < STEP; ++k) m.output[k] = m.accumulator[k];
    m.accumulator.erase(m.accumulator.begin(), m.accumulator.begin() + STEP);
    m.accumulator.resize(N + STEP, 0.0);
    m.input.erase(m.input.begin(), m.input.begin() + STEP);
    m.input.resize(N, 0.0);
}
} // namespace

std::vector<double> doublePrecisionPitchShift(const std::vector<int16_t>& input, double pitch) {
    Model m;
    for (int32_t k = 0; k < N; ++k) m.window[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / N);
    std::vector<double> out(input.size());
    int32_t index = LATENCY;
    for (size_t i = 0; i < input.size(); ++i) {
        m.input[index] = input[i] / 32768.0;
        // Reads the previous frame's output, so the first 128 results are zero; values are neither
        // rounded nor clamped.
        out[i] = m.output[index - LATENCY] * 32767.0;
        if (++index == N) {
            index = LATENCY;
            processFrame(m, pitch);
        }
    }
    return out;
}
