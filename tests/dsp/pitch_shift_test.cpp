// The phase vocoder measured from its output: octave shifts found with an FFT, factor 1 as a
// delayed copy of the input, saturation for loud results.
#include "sound/dsp/pitch_shift.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
const double RATE = 44100.0;

std::vector<int16_t> sine(double frequency, double amplitude, int32_t frames, int32_t channels) {
    std::vector<int16_t> out(frames * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            out[i * channels + c] = (int16_t)std::lround(
                amplitude * std::sin(2.0 * M_PI * frequency * (c + 1) * i / RATE));
    return out;
}

// Runs the variant over the whole signal in calls of varying length, as a caller would.
std::vector<int16_t> shift(const std::vector<int16_t>& in, int32_t channels, float pitch) {
    std::vector<int16_t> out(in.size());
    const int32_t frames = (int32_t)in.size() / channels;
    const int32_t chunks[] = {1000, 333, 2048, 17};
    int32_t at = 0;
    for (int32_t n = 0; at < frames; ++n) {
        const int32_t count = std::min(chunks[n % 4], frames - at);
        if (channels == 1)
            klaPitchShiftMono(&out[at], &in[at], pitch, (float)RATE, count);
        else
            klaPitchShiftStereo(&out[2 * at], &in[2 * at], pitch, (float)RATE, count);
        at += count;
    }
    return out;
}

std::vector<double> channelTail(const std::vector<int16_t>& s, int32_t channels, int32_t channel,
                                int32_t length) {
    const int32_t frames = (int32_t)s.size() / channels;
    std::vector<double> out(length);
    for (int32_t i = 0; i < length; ++i) out[i] = s[(frames - length + i) * channels + channel];
    return out;
}

struct OctaveCase {
    int32_t channels;
    float pitch;
};

class PitchOctave : public ::testing::TestWithParam<OctaveCase> {
  protected:
    void SetUp() override { klaPitchShiftReset(); }
};

TEST_P(PitchOctave, MovesTheDominantFrequencyByTheFactor) {
    const OctaveCase pc = GetParam();
    const double base = 440.0; // the right channel of stereo carries 880 Hz
    const std::vector<int16_t> in = sine(base, 6000.0, 3 * 16384, pc.channels);
    const std::vector<int16_t> out = shift(in, pc.channels, pc.pitch);
    for (int32_t c = 0; c < pc.channels; ++c) {
        const double expected = base * (c + 1) * pc.pitch;
        const double measured = dominantFrequency(channelTail(out, pc.channels, c, 16384), RATE);
        // Within a quarter tone of the target.
        EXPECT_NEAR(std::log2(measured / expected), 0.0, 1.0 / 24.0)
            << "channel " << c << ": " << measured << " Hz, expected " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, PitchOctave,
                         ::testing::Values(OctaveCase{1, 2.0f}, OctaveCase{1, 0.5f},
                                           OctaveCase{2, 2.0f}, OctaveCase{2, 0.5f}));

class PitchIdentity : public ::testing::TestWithParam<int32_t> {
  protected:
    void SetUp() override { klaPitchShiftReset(); }
};

TEST_P(PitchIdentity, FactorOneReturnsTheInputDelayedBy1024Frames) {
    const int32_t channels = GetParam();
    const int32_t frames = 20000, delay = 1024;
    std::vector<int16_t> in(frames * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c) {
            const double t = i / RATE;
            in[i * channels + c] =
                (int16_t)std::lround(7000.0 * std::sin(2.0 * M_PI * (300.0 + 200.0 * c) * t) +
                                     3000.0 * std::sin(2.0 * M_PI * 1234.0 * t + c));
        }
    const std::vector<int16_t> out = shift(in, channels, 1.0f);
    // The first step is silent; the rest of the first 1024 frames only carry the vocoder's
    // pre-echo of the onset, far below the signal.
    for (int32_t i = 0; i < 128 * channels; ++i) ASSERT_EQ(out[i], 0) << i;
    for (int32_t i = 0; i < delay * channels; ++i) ASSERT_LE(std::abs(out[i]), 300) << i;
    // After the windows have filled (one frame plus the delay), compare with the input.
    for (int32_t c = 0; c < channels; ++c) {
        double error = 0.0, signal = 0.0;
        for (int32_t i = 2 * delay + 1024; i < frames; ++i) {
            const double d = out[i * channels + c] - in[(i - delay) * channels + c];
            error += d * d;
            signal += (double)in[(i - delay) * channels + c] * in[(i - delay) * channels + c];
        }
        EXPECT_LT(std::sqrt(error / signal), 0.002) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PitchIdentity, ::testing::Values(1, 2));

TEST(PitchShift, StereoChannelsAreIndependent) {
    // The left result must not depend on what the right channel carries.
    const int32_t frames = 8192;
    std::vector<int16_t> a = sine(600.0, 9000.0, frames, 2), b = a;
    for (int32_t i = 0; i < frames; ++i) b[2 * i + 1] = (int16_t)((i * 7919) % 20000 - 10000);
    klaPitchShiftReset();
    const std::vector<int16_t> outA = shift(a, 2, 1.5f);
    klaPitchShiftReset();
    const std::vector<int16_t> outB = shift(b, 2, 1.5f);
    for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(outA[2 * i], outB[2 * i]) << i;
}

TEST(PitchShift, LoudResultSaturatesInsteadOfWrapping) {
    // A full-scale square wave overshoots the 16-bit range when re-synthesised.
    klaPitchShiftReset();
    const int32_t frames = 30000, half = 441, delay = 1024;
    std::vector<int16_t> in(frames);
    for (int32_t i = 0; i < frames; ++i) in[i] = (i / half) % 2 ? -32767 : 32767;
    const std::vector<int16_t> out = shift(in, 1, 1.0f);
    int32_t clipped = 0;
    for (int32_t i = 3 * delay; i < frames; ++i) {
        clipped += out[i] == -32768;
        // Away from the edges the output keeps the sign of the delayed input; a wrapped
        // sample would flip it.
        const int32_t intoHalf = (i - delay) % half;
        if (intoHalf < 40 || intoHalf > half - 40) continue;
        ASSERT_EQ(out[i] > 0, in[i - delay] > 0) << "frame " << i << ": " << out[i];
    }
    EXPECT_GT(clipped, 0);
}

TEST(PitchShift, PitchOutsideTheUsableRangeStaysQuiet) {
    // Not valid input; it must neither crash nor turn into loud garbage. At most the DC bin
    // survives, since every other bin's source lies outside the spectrum.
    for (float pitch : {0.0f, -1.0f, NAN, 1e-30f}) {
        klaPitchShiftReset();
        const std::vector<int16_t> out = shift(sine(440.0, 10000.0, 4096, 1), 1, pitch);
        int32_t loudest = 0;
        for (int16_t v : out) loudest = std::max(loudest, std::abs((int32_t)v));
        EXPECT_LT(loudest, 1000) << "pitch " << pitch;
    }
}
} // namespace
