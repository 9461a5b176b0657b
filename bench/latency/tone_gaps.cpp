// Counts the gaps and glitches in a recorded steady sine tone.
//
//   tone_gaps <capture.raw> <rate> <channels> <frequency Hz>
//
// The capture holds 16-bit little-endian interleaved frames; channel 0 is looked at. The tone
// runs from its first to its last loud 5 ms window (the windows at either edge left out, as
// they hold its start and its end). Inside it:
//   gap     a 5 ms window more than 20 dB below the tone's level; gaps in a row count once.
//   glitch  a break in the sine too short to be a gap: a 5 ms window, taken every 1 ms, whose
//           remainder after fitting a sine of the tone's frequency (any phase and level) is
//           louder than 20 dB below the tone, away from any gap; glitches in a row count once.
// Prints one line of figures; exit status 0, or 2 when the file cannot be read or holds no tone.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace {

const double kWindowSeconds = 0.005;
const double kHopSeconds = 0.001;
// 20 dB in amplitude.
const double kBelowTone = 0.1;

struct Capture {
    std::vector<double> samples; // channel 0, full scale 1
    int32_t rate;
};

bool readCapture(const char* path, int32_t channels, Capture* capture) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    std::vector<int16_t> frame(static_cast<size_t>(channels));
    while (fread(frame.data(), sizeof(int16_t), frame.size(), file) == frame.size()) {
        capture->samples.push_back(frame[0] / 32768.0);
    }
    fclose(file);
    return true;
}

double windowRms(const std::vector<double>& samples, size_t begin, size_t length) {
    double sum = 0.0;
    for (size_t i = begin; i < begin + length; i++) sum += samples[i] * samples[i];
    return sqrt(sum / static_cast<double>(length));
}

// The RMS of what is left of a window after the best fit of a + b·sin + c·cos at the
// frequency (least squares, solved from the 3×3 normal equations).
double residualRms(const std::vector<double>& samples, size_t begin, size_t length,
                   double frequency, int32_t rate) {
    double basis[3];
    double normal[3][4] = {};
    const double step = 2.0 * M_PI * frequency / rate;
    for (size_t i = begin; i < begin + length; i++) {
        const double phase = step * static_cast<double>(i);
        basis[0] = 1.0;
        basis[1] = sin(phase);
        basis[2] = cos(phase);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) normal[r][c] += basis[r] * basis[c];
            normal[r][3] += basis[r] * samples[i];
        }
    }
    // Gauss-Jordan elimination; the matrix is well conditioned for a window of whole periods.
    for (int pivot = 0; pivot < 3; pivot++) {
        const double divisor = normal[pivot][pivot];
        if (fabs(divisor) < 1e-12) return 0.0;
        for (int c = 0; c < 4; c++) normal[pivot][c] /= divisor;
        for (int r = 0; r < 3; r++) {
            if (r == pivot) continue;
            const double factor = normal[r][pivot];
            for (int c = 0; c < 4; c++) normal[r][c] -= factor * normal[pivot][c];
        }
    }
    double sum = 0.0;
    for (size_t i = begin; i < begin + length; i++) {
        const double phase = step * static_cast<double>(i);
        const double fit = normal[0][3] + normal[1][3] * sin(phase) + normal[2][3] * cos(phase);
        const double left = samples[i] - fit;
        sum += left * left;
    }
    return sqrt(sum / static_cast<double>(length));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: tone_gaps <capture.raw> <rate> <channels> <frequency Hz>\n");
        return 2;
    }
    Capture capture;
    capture.rate = atoi(argv[2]);
    const int32_t channels = atoi(argv[3]);
    const double frequency = atof(argv[4]);
    if (capture.rate <= 0 || channels <= 0 || frequency <= 0.0 ||
        !readCapture(argv[1], channels, &capture)) {
        fprintf(stderr, "tone_gaps: cannot read %s as %s-channel 16-bit frames\n", argv[1],
                argv[3]);
        return 2;
    }
    const size_t window = static_cast<size_t>(kWindowSeconds * capture.rate);
    const size_t hop = static_cast<size_t>(kHopSeconds * capture.rate);
    const std::vector<double>& samples = capture.samples;
    const size_t windows = samples.size() / window;
    std::vector<double> levels(windows);
    for (size_t w = 0; w < windows; w++) levels[w] = windowRms(samples, w * window, window);
    // The tone's level: the median of the loud windows, so neither the gaps nor a few loud
    // clicks move it.
    std::vector<double> loud;
    const double floorLevel = 0.001;
    for (double level : levels)
        if (level > floorLevel) loud.push_back(level);
    if (loud.size() < 10) {
        fprintf(stderr, "tone_gaps: no tone in %s\n", argv[1]);
        return 2;
    }
    std::nth_element(loud.begin(), loud.begin() + loud.size() / 2, loud.end());
    const double toneLevel = loud[loud.size() / 2];
    const double quiet = toneLevel * kBelowTone;
    size_t first = 0;
    while (levels[first] <= quiet) first++;
    size_t last = windows - 1;
    while (levels[last] <= quiet) last--;
    first++;
    if (last > 0) last--;
    if (last <= first) {
        fprintf(stderr, "tone_gaps: the tone in %s is too short\n", argv[1]);
        return 2;
    }
    // Gaps, on the grid of 5 ms windows.
    std::vector<char> silent(windows, 0);
    int32_t gaps = 0;
    int32_t silentWindows = 0;
    int32_t longestRun = 0;
    int32_t run = 0;
    for (size_t w = first; w <= last; w++) {
        silent[w] = levels[w] < quiet;
        if (silent[w]) {
            silentWindows++;
            run++;
            if (run == 1) gaps++;
            longestRun = std::max(longestRun, run);
        } else {
            run = 0;
        }
    }
    // Glitches, on windows taken every millisecond, away from any gap window and its neighbours.
    int32_t glitches = 0;
    bool inGlitch = false;
    for (size_t begin = first * window; begin + window <= (last + 1) * window; begin += hop) {
        const size_t w0 = begin / window;
        const size_t w1 = (begin + window - 1) / window;
        bool nearGap = false;
        for (size_t w = (w0 > 0 ? w0 - 1 : 0); w <= std::min(w1 + 1, windows - 1); w++)
            nearGap = nearGap || silent[w];
        const bool broken =
            !nearGap && residualRms(samples, begin, window, frequency, capture.rate) > quiet;
        if (broken && !inGlitch) glitches++;
        inGlitch = broken;
    }
    const double toneSeconds = static_cast<double>(last - first + 1) * kWindowSeconds;
    printf("tone %.2f s at %.1f dBFS: gaps %d (%.1f %% of the tone silent, longest %.0f ms), "
           "glitches %d\n",
           toneSeconds, 20.0 * log10(toneLevel * sqrt(2.0)), gaps,
           100.0 * silentWindows / static_cast<double>(last - first + 1),
           longestRun * kWindowSeconds * 1000.0, glitches);
    return 0;
}
