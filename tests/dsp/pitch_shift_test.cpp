// The phase vocoder measured from its output: octave shifts found with an FFT, factor 1 as a
// delayed copy of the input, saturation for loud results.
#include "sound/dsp/pitch_shift.h"
#include "pitch_double_precision.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
const double RATE = 44100.0;

std::vector<int16_t> sine(double frequency, double amplitude, int32_t frames, int32_t channels) {
    std::vector<int16_t> out(frames * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2.0 * M_PI * frequency * (c + 1) * i / RATE)));
    return out;
}

// Runs the variant over the whole signal in calls of varying length, as a caller would.
std::vector<int16_t> shift(const std::vector<int16_t>& in, int32_t channels, float pitch) {
    std::vector<int16_t> out(in.size());
    const int32_t frames = static_cast<int32_t>(in.size()) / channels;
    const int32_t chunks[] = {1000, 333, 2048, 17};
    int32_t at = 0;
    for (int32_t n = 0; at < frames; ++n) {
        const int32_t count = std::min(chunks[n % 4], frames - at);
        if (channels == 1)
            klaPitchShiftMono(&out[at], &in[at], pitch, count);
        else
            klaPitchShiftStereo(&out[2 * at], &in[2 * at], pitch, count);
        at += count;
    }
    return out;
}

std::vector<double> channelTail(const std::vector<int16_t>& s, int32_t channels, int32_t channel,
                                int32_t length) {
    const int32_t frames = static_cast<int32_t>(s.size()) / channels;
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
            in[i * channels + c] = static_cast<int16_t>(
                std::lround(7000.0 * std::sin(2.0 * M_PI * (300.0 + 200.0 * c) * t) +
                            3000.0 * std::sin(2.0 * M_PI * 1234.0 * t + c)));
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
            signal += static_cast<double>(in[(i - delay) * channels + c]) *
                      in[(i - delay) * channels + c];
        }
        EXPECT_LT(std::sqrt(error / signal), 0.002) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PitchIdentity, ::testing::Values(1, 2));

TEST(PitchShift, StereoChannelsAreIndependent) {
    // The left result must not depend on what the right channel carries.
    const int32_t frames = 8192;
    std::vector<int16_t> a = sine(600.0, 9000.0, frames, 2), b = a;
    for (int32_t i = 0; i < frames; ++i)
        b[2 * i + 1] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    klaPitchShiftReset();
    const std::vector<int16_t> outA = shift(a, 2, 1.5f);
    klaPitchShiftReset();
    const std::vector<int16_t> outB = shift(b, 2, 1.5f);
    for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(outA[2 * i], outB[2 * i]) << i;
}

TEST(PitchShift, ChannelsCarryingTheSameNotesStayInPhase) {
    // Notes entering one after another, the same in both channels, each channel with its own
    // quiet noise. The channels are shifted independently; a partial's phase must come from
    // the partial, not from what the noise left in its bins, or the stereo image falls apart
    // (left and right of a centred note cancelling in a mono mix).
    const int32_t frames = 4 * 44100;
    const double notes[] = {220.0, 277.2, 329.6, 440.0, 554.4, 659.3};
    std::vector<int16_t> in(2 * frames);
    uint32_t noise = 12345;
    auto nextNoise = [&noise]() {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) - 0.5;
    };
    for (int32_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int32_t n = 0; n < 6; ++n) {
            const double since = i / RATE - 0.4 * n;
            if (since > 0.0)
                v += 1500.0 * std::min(1.0, since * 50.0) *
                     std::sin(2.0 * M_PI * notes[n] * i / RATE);
        }
        in[2 * i] = static_cast<int16_t>(std::lround(v + 300.0 * nextNoise()));
        in[2 * i + 1] = static_cast<int16_t>(std::lround(v + 300.0 * nextNoise()));
    }
    for (float pitch : {0.75f, 1.5f}) {
        klaPitchShiftReset();
        const std::vector<int16_t> out = shift(in, 2, pitch);
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (int32_t i = 2 * 44100; i < frames; ++i) {
            const double l = out[2 * i], r = out[2 * i + 1];
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }
        EXPECT_GT(lr / std::sqrt(ll * rr), 0.95) << "pitch " << pitch;
    }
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

// A delayed copy of the input at factor 1 from the point where the windows have filled
// after `from`: the error relative to the signal.
double identityError(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                     int32_t from) {
    const int32_t delay = 1024;
    double error = 0.0, signal = 0.0;
    for (size_t i = static_cast<size_t>(from + 2 * delay + 1024); i < in.size(); ++i) {
        const double d = out[i] - in[i - delay];
        error += d * d;
        signal += static_cast<double>(in[i - delay]) * in[i - delay];
    }
    return std::sqrt(error / signal);
}

TEST(PitchShift, FactorsThatAreNoPitchGiveSilenceAndSpoilNothing) {
    // Not valid input: it must neither crash nor turn into loud garbage, and the next call
    // with a proper factor must work as if nothing had happened.
    const int32_t bad = 4096, frames = bad + 20000;
    std::vector<int16_t> in(frames);
    for (int32_t i = 0; i < frames; ++i)
        in[i] =
            static_cast<int16_t>(std::lround(7000.0 * std::sin(2.0 * M_PI * 440.0 * i / RATE) +
                                             2000.0 * std::sin(2.0 * M_PI * 1777.0 * i / RATE)));
    for (float pitch : {0.0f, -1.0f, NAN, -INFINITY}) {
        klaPitchShiftReset();
        std::vector<int16_t> out(frames);
        klaPitchShiftMono(out.data(), in.data(), pitch, bad);
        for (int32_t i = 0; i < bad; ++i) ASSERT_EQ(out[i], 0) << "pitch " << pitch << " at " << i;
        klaPitchShiftMono(&out[bad], &in[bad], 1.0f, frames - bad);
        EXPECT_LT(identityError(in, out, bad), 0.002) << "pitch " << pitch;
    }
}

TEST(PitchShift, AbsurdFactorsAreClampedAndSpoilNothing) {
    const int32_t bad = 8192, frames = bad + 20000;
    std::vector<int16_t> in(frames);
    for (int32_t i = 0; i < frames; ++i)
        in[i] =
            static_cast<int16_t>(std::lround(7000.0 * std::sin(2.0 * M_PI * 440.0 * i / RATE) +
                                             2000.0 * std::sin(2.0 * M_PI * 1777.0 * i / RATE)));
    struct Case {
        float pitch, clampedTo;
    };
    for (Case c :
         {Case{INFINITY, KLA_PITCH_MAX}, Case{1e30f, KLA_PITCH_MAX}, Case{1e20f, KLA_PITCH_MAX},
          Case{1e-30f, KLA_PITCH_MIN}, Case{1e-3f, KLA_PITCH_MIN}}) {
        EXPECT_EQ(klaUsablePitch(c.pitch), c.clampedTo) << c.pitch;
        klaPitchShiftReset();
        std::vector<int16_t> out(frames), clamped(bad);
        klaPitchShiftMono(out.data(), in.data(), c.pitch, bad);
        klaPitchShiftReset();
        klaPitchShiftMono(clamped.data(), in.data(), c.clampedTo, bad);
        for (int32_t i = 0; i < bad; ++i) ASSERT_EQ(out[i], clamped[i]) << c.pitch << " at " << i;
        // Back at factor 1 the two partials come out at their level (a shift leaves the
        // partials' phases where it took them, so this is no longer a copy sample for sample).
        klaPitchShiftReset();
        klaPitchShiftMono(out.data(), in.data(), c.pitch, bad);
        klaPitchShiftMono(&out[bad], &in[bad], 1.0f, frames - bad);
        const int32_t tail = 8192;
        for (double tone : {440.0, 1777.0}) {
            const double levelIn = amplitudeAt(&in[frames - tail], tail, 1, tone, RATE);
            const double levelOut = amplitudeAt(&out[frames - tail], tail, 1, tone, RATE);
            EXPECT_NEAR(20.0 * std::log10(levelOut / levelIn), 0.0, 0.5)
                << "pitch " << c.pitch << ", " << tone << " Hz";
        }
    }
}

// The level and the frequency of a shifted sine, over the factors and tones a game uses,
// measured from the output: the independent check of the design.
TEST(PitchShift, KeepsTheLevelAndMovesTheFrequencyOfASine) {
    const float factors[] = {0.5f, 0.75f, 0.9f, 1.0f, 1.1f, 1.26f, 1.5f, 1.78f, 2.0f};
    const double tones[] = {100.0, 441.0, 1000.0, 3000.0, 8000.0};
    const int32_t second = 44100, length = 32768;
    std::string table = "tone \\ factor";
    for (float f : factors) table += "\t" + std::to_string(f).substr(0, 4);
    std::string cents = table;
    for (double tone : tones) {
        table += "\n" + std::to_string(static_cast<int>(tone)) + " Hz\t";
        cents += "\n" + std::to_string(static_cast<int>(tone)) + " Hz\t";
        const std::vector<int16_t> in = sine(tone, 6000.0, 2 * second, 1);
        for (float pitch : factors) {
            klaPitchShiftReset();
            const std::vector<int16_t> out = shift(in, 1, pitch);
            double inPower = 0.0, outPower = 0.0;
            for (int32_t i = second; i < 2 * second; ++i) {
                inPower += static_cast<double>(in[i]) * in[i];
                outPower += static_cast<double>(out[i]) * out[i];
            }
            const double levelDb = 10.0 * std::log10(outPower / inPower);
            const double expected = tone * pitch;
            const double measured = dominantFrequency(channelTail(out, 1, 0, length), RATE);
            table += "\t" + std::to_string(levelDb).substr(0, levelDb < 0 ? 5 : 4);
            const double off = 1200.0 * std::log2(measured / expected);
            cents += "\t" + std::to_string(off).substr(0, off < 0 ? 5 : 4);
            EXPECT_NEAR(levelDb, 0.0, 1.5) << tone << " Hz x " << pitch;
            // Measured within a cent everywhere (a 32768-point FFT of the output's tail);
            // an output left at the input's pitch is 165 cents or more away.
            EXPECT_NEAR(off, 0.0, 5.0) << tone << " Hz x " << pitch << ": " << measured << " Hz";
        }
    }
    std::printf("output level against input (dB):\n%s\n", table.c_str());
    std::printf("output frequency against the shifted tone (cents):\n%s\n", cents.c_str());
}

// Everything between the samples in and out (analysis, phase advance, peak regions, phase
// locking, overlap-add) against the same design computed in double precision, on tones and a
// glide: a check of precision and bookkeeping, not of the design (see the table above).
TEST(PitchShift, MatchesItsDesignComputedInDoublePrecision) {
    const int32_t frames = 3 * 44100;
    std::vector<int16_t> in(frames);
    for (int32_t i = 0; i < frames; ++i) {
        const double t = i / RATE;
        const double glide = 2.0 * M_PI * (200.0 * t + 300.0 * t * t); // 200 Hz rising 600 Hz/s
        in[i] = static_cast<int16_t>(std::lround(
            5000.0 * std::sin(2.0 * M_PI * 330.0 * t) + 3000.0 * std::sin(2.0 * M_PI * 1234.5 * t) +
            2000.0 * std::sin(glide) + ((i * 7919) % 201 - 100)));
    }
    for (float pitch : {0.75f, 1.0f, 1.26f, 2.0f}) {
        klaPitchShiftReset();
        const std::vector<int16_t> out = shift(in, 1, pitch);
        const std::vector<double> model = doublePrecisionPitchShift(in, pitch);
        double error = 0.0, signal = 0.0, worst = 0.0;
        for (int32_t i = 0; i < frames; ++i) {
            const double d = out[i] - model[i];
            error += d * d;
            signal += model[i] * model[i];
            worst = std::max(worst, std::fabs(d));
        }
        std::printf("pitch %g: relative error %.2e, worst %.1f\n", pitch, std::sqrt(error / signal),
                    worst);
        EXPECT_LT(std::sqrt(error / signal), 3e-3) << "pitch " << pitch;
        EXPECT_LT(worst, 100.0) << "pitch " << pitch;
    }
}
} // namespace
