/*
 * Finds a sine tone in one channel of interleaved 16-bit samples and measures it. analyseTone cuts
 * the channel into 5 ms blocks and takes each block's RMS. The span from the first to the last
 * block above kLoudRms counts as the tone; within it, quiet blocks count as drop-outs, and the
 * frequency comes from interpolated upward zero crossings. toneProblem compares such a report with
 * the expected length and pitch and with fixed level bounds, and returns the first mismatch as
 * text.
 */
#include "tests/plugins/tone_analysis.h"

#include <math.h>
#include <vector>

namespace {

const double kBlockSeconds = 0.005;
// A block counts as loud above this RMS; the test tone has an RMS near 11585.
const double kLoudRms = 2000.0;

} // namespace

ToneReport analyseTone(const int16_t* samples, size_t frames, int32_t channels, int32_t channel,
                       int32_t rate) {
    ToneReport report{};
    // The block length is truncated: 0.005 × 44100 = 220.5 gives 220 frames. Any rate under 200
    // gives 0, and the report stays all zero.
    const size_t block = static_cast<size_t>(kBlockSeconds * rate);
    if (block == 0) return report;
    // Frames after the last whole block are never looked at.
    const size_t blocks = frames / block;
    std::vector<double> level(blocks, 0.0);
    for (size_t b = 0; b < blocks; b++) {
        double sum = 0.0;
        for (size_t i = b * block; i < (b + 1) * block; i++) {
            double s = samples[i * channels + channel];
            sum += s * s;
        }
        level[b] = sqrt(sum / block);
    }
    size_t first = blocks;
    size_t last = 0;
    for (size_t b = 0; b < blocks; b++) {
        if (level[b] < kLoudRms) continue;
        if (first == blocks) first = b;
        last = b;
    }
    // With no loud block at all, every field stays zero, which toneProblem reports as no tone.
    if (first == blocks) return report;
    report.startSeconds = static_cast<double>(first * block) / rate;
    report.seconds = static_cast<double>((last + 1 - first) * block) / rate;
    size_t quiet = 0;
    double sum = 0.0;
    for (size_t b = first; b <= last; b++) {
        if (level[b] < kLoudRms) quiet++;
        sum += level[b] * level[b];
    }
    report.quietSeconds = static_cast<double>(quiet * block) / rate;
    // The level is the root of the mean block power over the whole span, quiet blocks included, so
    // drop-outs also pull it down.
    report.rms = sqrt(sum / (last + 1 - first));
    // Count upward zero crossings with linear interpolation between the first and the last.
    const size_t begin = first * block;
    const size_t end = (last + 1) * block;
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    size_t crossings = 0;
    for (size_t i = begin + 1; i < end; i++) {
        double a = samples[(i - 1) * channels + channel];
        double b = samples[i * channels + channel];
        if (a < 0.0 && b >= 0.0) {
            // The crossing lies between the two samples in proportion to their sizes; for example
            // a = -100 and b = 300 put it a quarter of the way past i - 1.
            double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (firstCrossing < 0.0) firstCrossing = at;
            lastCrossing = at;
            crossings++;
        }
    }
    // N crossings span N - 1 whole cycles between the first and the last one. For example, 441
    // crossings 44100 frames apart at 44100 Hz give 440 Hz; a single crossing leaves the frequency
    // at 0.
    if (crossings > 1) {
        report.frequency =
            static_cast<double>(crossings - 1) * rate / (lastCrossing - firstCrossing);
    }
    return report;
}

const char* toneProblem(const ToneReport& report, double frequency, double seconds) {
    if (report.seconds <= 0.0) return "no tone in the capture";
    // The length may be off by 0.1 s and the pitch by 1 %; for 440 Hz that allows 435.6 to 444.4
    // Hz.
    if (fabs(report.seconds - seconds) > 0.1) return "the tone has the wrong length";
    if (fabs(report.frequency - frequency) > frequency * 0.01)
        return "the tone has the wrong pitch";
    if (report.quietSeconds > 0.0) return "the tone has drop-outs";
    // 16384 peak is an RMS of 11585; allow a few dB for a server's volume handling.
    if (report.rms < 8000.0 || report.rms > 16000.0) return "the tone has the wrong level";
    return nullptr;
}
