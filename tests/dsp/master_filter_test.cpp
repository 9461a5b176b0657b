// The peaking equaliser measured from its output against the analytic response of its own
// coefficients, plus the coefficient formulas, state carry-over and saturation.
#include "sound/dsp/master_filter.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <complex>
#include <vector>

namespace {
// Sample rate of every filter designed and measured in this file, except the stability test's own
// rates.
const double RATE = 44100.0;

// Evaluates the filter's response on the unit circle with z1 = e^(-jω). The denominator is 1 -
// a1·z1 - a2·z2, so the stored a1 and a2 are the feedback terms added to the output: y = b0·x +
// b1·x1 + b2·x2 + a1·y1 + a2·y2.
double analyticGainDb(const KlaMasterFilter& f, double frequency) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / RATE);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h =
        (static_cast<double>(f.b0) + static_cast<double>(f.b1) * z1 +
         static_cast<double>(f.b2) * z2) /
        (1.0 - static_cast<double>(f.a1) * z1 - static_cast<double>(f.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The right channel is the left one inverted. lround rounds halves away from zero, so both
// channels carry the same magnitudes and must show the same gain.
std::vector<int16_t> stereoSine(double frequency, double amplitude, int32_t frames) {
    std::vector<int16_t> out(2 * frames);
    for (int32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * i / RATE);
        out[2 * i] = static_cast<int16_t>(std::lround(v));
        out[2 * i + 1] =
            static_cast<int16_t>(std::lround(-v)); // right: inverted, filtered separately
    }
    return out;
}

// Runs the stereo filter over the signal in device-sized buffers, as the mixer does.
void filterInBuffers(KlaMasterFilter* f, std::vector<int16_t>& samples, int32_t bufferBytes) {
    // The filter takes a byte count, so 8192 bytes is 2048 stereo frames. The last chunk is
    // shorter, and filtering is in place.
    const int32_t total = static_cast<int32_t>(samples.size() * 2);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(samples.data());
    for (int32_t at = 0; at < total; at += bufferBytes) {
        const int32_t n = std::min(bufferBytes, total - at);
        klaMasterFilterStereo(bytes + at, bytes + at, f, n);
    }
}

struct FilterCase {
    float centre, gainDb, octaves;
};

class MasterFilterSweep : public ::testing::TestWithParam<FilterCase> {};

// The first half second (22050 frames) is filtered but not measured, so the start-up transient has
// died away. Each step is checked on both channels against the analytic gain, within 0.1 dB.
TEST_P(MasterFilterSweep, MeasuredGainMatchesAnalyticResponse) {
    const FilterCase fc = GetParam();
    KlaMasterFilter f = {};
    klaDesignMasterFilter(&f, fc.centre, fc.gainDb, fc.octaves, static_cast<float>(RATE));

    // A stepped sweep over the centre, an octave either side and points between.
    const double steps[] = {0.5, 0.7071, 1.0, 1.4142, 2.0};
    const int32_t settle = 22050, measure = 22050;
    const double inputAmplitude = 2000.0;
    for (double step : steps) {
        const double frequency = fc.centre * step;
        std::vector<int16_t> s = stereoSine(frequency, inputAmplitude, settle + measure);
        filterInBuffers(&f, s, 8192);
        for (int32_t channel = 0; channel < 2; ++channel) {
            const double out =
                amplitudeAt(s.data() + 2 * settle + channel, measure, 2, frequency, RATE);
            const double measuredDb = 20.0 * std::log10(out / inputAmplitude);
            EXPECT_NEAR(measuredDb, analyticGainDb(f, frequency), 0.1)
                << "at " << frequency << " Hz, channel " << channel;
        }
    }
    // The boost at the centre is A squared: twice the gain in dB.
    EXPECT_NEAR(analyticGainDb(f, fc.centre), 2.0 * fc.gainDb, 0.01);
}

// A boost, a wide cut and a narrow boost, at low, middle and high centres.
INSTANTIATE_TEST_SUITE_P(Bands, MasterFilterSweep,
                         ::testing::Values(FilterCase{1000.0f, 6.0f, 1.0f},
                                           FilterCase{250.0f, -9.0f, 2.0f},
                                           FilterCase{6000.0f, 3.0f, 0.5f}));

// The state is pre-filled and the filter marked enabled. Designing must zero the state but keep
// the enable flag and store the rate. With ω = 2π·1000/44100 ≈ 0.1425 and A ≈ 1.995, every
// coefficient is divided by a0 = 1 + α/A, and a1 and a2 are the negated normalised feedback terms.
TEST(MasterFilter, CoefficientsFollowTheFormulas) {
    KlaMasterFilter f = {};
    f.enabled = 1;
    f.left = KlaBiquadState{1, 2, 3, 4};
    klaDesignMasterFilter(&f, 1000.0f, 6.0f, 1.0f, 44100.0f);
    const double w = 1000.0 / 44100.0 * 2.0 * M_PI;
    const double a = std::pow(10.0, 6.0 / 20.0);
    const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * w / std::sin(w));
    const double inv = 1.0 / (1.0 + alpha / a);
    EXPECT_NEAR(f.amplitude, a, 1e-6);
    EXPECT_NEAR(f.b0, (1.0 + alpha * a) * inv, 1e-5);
    EXPECT_NEAR(f.b1, -2.0 * std::cos(w) * inv, 1e-5);
    EXPECT_NEAR(f.b2, (1.0 - alpha * a) * inv, 1e-5);
    EXPECT_NEAR(f.a1, 2.0 * std::cos(w) * inv, 1e-5);
    EXPECT_NEAR(f.a2, (alpha / a - 1.0) * inv, 1e-5);
    EXPECT_EQ(f.enabled, 1);
    EXPECT_EQ(f.left.x1, 0.0f);
    EXPECT_EQ(f.left.y2, 0.0f);
    EXPECT_EQ(f.rate, 44100.0f);
}

// 4 × 97 bytes is 97 stereo frames per call, an odd count. Identical output to a single call shows
// that the biquad state carries between calls bit for bit.
TEST(MasterFilter, StateCarriesAcrossBuffers) {
    KlaMasterFilter whole = {}, pieces = {};
    klaDesignMasterFilter(&whole, 800.0f, 8.0f, 1.5f, static_cast<float>(RATE));
    pieces = whole;
    std::vector<int16_t> a = stereoSine(523.0, 9000.0, 10000);
    std::vector<int16_t> b = a;
    filterInBuffers(&whole, a, static_cast<int32_t>(a.size() * 2));
    filterInBuffers(&pieces, b, 4 * 97); // odd frame counts per call
    EXPECT_EQ(a, b);
}

// The stereo run uses 4096-byte chunks (1024 frames); the mono call gets 4096 × 2 bytes, which is
// 4096 samples. Equal right channels show each stereo channel is filtered as an independent mono
// stream.
TEST(MasterFilter, MonoMatchesEachStereoChannel) {
    KlaMasterFilter stereo = {}, mono = {};
    klaDesignMasterFilter(&stereo, 3000.0f, -6.0f, 1.0f, static_cast<float>(RATE));
    mono = stereo;
    std::vector<int16_t> s = stereoSine(2500.0, 12000.0, 4096);
    std::vector<int16_t> right(4096);
    for (int32_t i = 0; i < 4096; ++i) right[i] = s[2 * i + 1];
    filterInBuffers(&stereo, s, 4096);
    klaMasterFilterMono(right.data(), right.data(), &mono, 4096 * 2);
    for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ(right[i], s[2 * i + 1]) << i;
}

// About ×4 at the centre turns 20000 into about 80000, far past 32767, so many samples must pin at
// both limits. Comparing i with i - 2 compares neighbours on the same channel. The steepest
// unclipped slope, 80000 · 2π · 1000/44100 ≈ 11400, stays under the 20000 bound.
TEST(MasterFilter, LoudOutputSaturatesInsteadOfWrapping) {
    KlaMasterFilter f = {};
    klaDesignMasterFilter(&f, 1000.0f, 6.0f, 1.0f, static_cast<float>(RATE)); // about x4 at 1000 Hz
    std::vector<int16_t> s = stereoSine(1000.0, 20000.0, 8820);
    filterInBuffers(&f, s, 8192);
    int32_t top = 0, bottom = 0, largestStep = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        top += s[i] == 32767;
        bottom += s[i] == -32768;
        largestStep = std::max(
            largestStep, std::abs(static_cast<int32_t>(s[i]) - static_cast<int32_t>(s[i - 2])));
    }
    EXPECT_GT(top, 100);
    EXPECT_GT(bottom, 100);
    // A wrap-around would jump by about 65536 between neighbouring samples.
    EXPECT_LT(largestStep, 20000);
}

// Each case is designed both as set and with the expected clamped values. The stored settings must
// match exactly and the coefficients must be identical. Centre is clamped to the rate-scaled
// lowest and highest centres (NaN goes to the lowest), octaves to 0.05..4 (NaN to 0.05), and gain
// to ±24 dB (NaN to 0).
TEST(MasterFilter, SettingsOutsideTheRangesAreClamped) {
    struct Case {
        float centre, gainDb, octaves;        // as set
        float useCentre, useGain, useOctaves; // what the filter is designed with
    };
    const float low = 44100.0f * KLA_FILTER_LOWEST_CENTRE;
    const float high = 44100.0f * KLA_FILTER_HIGHEST_CENTRE;
    const Case cases[] = {
        {0.0f, 6.0f, 1.0f, low, 6.0f, 1.0f},
        {-1000.0f, 6.0f, 1.0f, low, 6.0f, 1.0f},
        {NAN, 6.0f, 1.0f, low, 6.0f, 1.0f},
        {22050.0f, 6.0f, 1.0f, high, 6.0f, 1.0f},
        {INFINITY, 6.0f, 1.0f, high, 6.0f, 1.0f},
        {1000.0f, 6.0f, -0.2f, 1000.0f, 6.0f, 0.05f},
        {1000.0f, 6.0f, -1.0f, 1000.0f, 6.0f, 0.05f},
        {1000.0f, 6.0f, NAN, 1000.0f, 6.0f, 0.05f},
        {1000.0f, 6.0f, 1e9f, 1000.0f, 6.0f, 4.0f},
        {1000.0f, 100.0f, 1.0f, 1000.0f, 24.0f, 1.0f},
        {1000.0f, -INFINITY, 1.0f, 1000.0f, -24.0f, 1.0f},
        {1000.0f, NAN, 1.0f, 1000.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        KlaMasterFilter set = {}, expected = {};
        klaDesignMasterFilter(&set, c.centre, c.gainDb, c.octaves, static_cast<float>(RATE));
        klaDesignMasterFilter(&expected, c.useCentre, c.useGain, c.useOctaves,
                              static_cast<float>(RATE));
        EXPECT_EQ(set.centreFrequency, c.useCentre) << c.centre;
        EXPECT_EQ(set.gainDb, c.useGain) << c.gainDb;
        EXPECT_EQ(set.octaves, c.useOctaves) << c.octaves;
        EXPECT_TRUE(set.b0 == expected.b0 && set.b1 == expected.b1 && set.b2 == expected.b2 &&
                    set.a1 == expected.a1 && set.a2 == expected.a2)
            << c.centre << " Hz, " << c.gainDb << " dB, " << c.octaves << " octaves";
    }
}

// Settings drawn from everything a float can say, wild ones included: the filter is stable
// (its poles, from the stored coefficients, inside the unit circle), and a loud tone at its
// centre followed by silence never leaves a bounded, finite range.
TEST(MasterFilter, AnySettingGivesAStableFilterWithBoundedFiniteOutput) {
    // A fixed seed makes every run draw the same settings.
    std::mt19937 random(20261217);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, -1.0f, 1e-30f, 1e30f};
    // 15% of draws are a special value. The rest spread over eight decades around the typical
    // value, and draws with u in [0.15, 0.3) are negated.
    auto draw = [&](double typical) -> float {
        const double u = unit(random);
        if (u < 0.15) return specials[static_cast<size_t>(unit(random) * 8) % 8];
        const double magnitude = typical * std::pow(10.0, 8.0 * unit(random) - 4.0);
        return static_cast<float>(u < 0.3 ? -magnitude : magnitude);
    };
    // maxBoost is the centre gain at the 24 dB clamp: 10^(48/20) ≈ 251.
    const double amplitude = 3000.0, maxBoost = std::pow(10.0, 2.0 * 24.0 / 20.0);
    const float rates[] = {8000.0f, 44100.0f, 96000.0f};
    // 24 corner rounds: round / 3 counts the eight sign combinations of ±1e9 on the three
    // settings, while round % 3 runs each at all three rates.
    const int32_t corners = 3 * 8;
    for (int32_t round = 0; round < corners + 400; ++round) {
        const float rate = rates[round % 3];
        // First every corner of the ranges, then random settings.
        const int32_t corner = round / 3;
        const bool atCorner = round < corners;
        const float centre = atCorner ? (corner & 1 ? 1e9f : -1e9f) : draw(1000.0);
        const float gainDb = atCorner ? (corner & 2 ? 1e9f : -1e9f) : draw(6.0);
        const float octaves = atCorner ? (corner & 4 ? 1e9f : -1e9f) : draw(1.0);
        KlaMasterFilter f = {};
        klaDesignMasterFilter(&f, centre, gainDb, octaves, rate);
        const std::string what = std::to_string(centre) + " Hz, " + std::to_string(gainDb) +
                                 " dB, " + std::to_string(octaves) + " octaves at " +
                                 std::to_string(rate);
        // Denominator 1 - a1/z - a2/z^2: both roots inside the unit circle, far enough for the
        // float state's rounding not to carry them out.
        const double a1 = f.a1, a2 = f.a2;
        // The poles are the roots of z² - a1·z - a2, that is (a1 ± √(a1² + 4·a2))/2. The complex
        // square root also covers conjugate pole pairs.
        const std::complex<double> root = std::sqrt(std::complex<double>(a1 * a1 + 4.0 * a2));
        const double radius = std::max(std::abs((a1 + root) / 2.0), std::abs((a1 - root) / 2.0));
        ASSERT_LT(radius, 1.0 - 1e-6) << what;

        // The tone sits at the clamped centre, where the filter boosts most; 1000 Hz stands in if
        // that centre is not finite.
        const double tone = std::isfinite(f.centreFrequency) ? f.centreFrequency : 1000.0;
        std::vector<int16_t> s(8192);
        double largest = 0.0;
        // Six blocks of tone, then six of silence, so both the loud response and its decay or
        // growth are watched. Each block of 8192 mono samples is passed as 16384 bytes, and the
        // output state y1, y2 must stay finite after every block.
        for (int32_t block = 0; block < 12; ++block) {
            for (size_t i = 0; i < s.size(); ++i) {
                const double t = static_cast<double>(block * s.size() + i) / rate;
                s[i] = block < 6 ? static_cast<int16_t>(
                                       std::lround(amplitude * std::sin(2.0 * M_PI * tone * t)))
                                 : 0;
            }
            klaMasterFilterMono(s.data(), s.data(), &f, static_cast<int32_t>(s.size() * 2));
            ASSERT_TRUE(std::isfinite(f.left.y1) && std::isfinite(f.left.y2)) << what;
            largest = std::max({largest, std::fabs(static_cast<double>(f.left.y1)),
                                std::fabs(static_cast<double>(f.left.y2))});
        }
        // The bound is 2 × 3000 × 251 ≈ 1.5 million.
        ASSERT_LT(largest, 2.0 * amplitude * maxBoost) << what;
    }
}

// The bandwidth term, checked where it matters: one octave from the centre of a half-octave
// and a two-octave band, against the peaking response computed here from the settings.
TEST(MasterFilter, ResponseOneOctaveFromTheCentreMatchesThePeakingFilter) {
    // The peaking response is computed here from the settings alone, with the octave bandwidth
    // inside the sinh term. A bandwidth mistake shows most one octave either side of the centre.
    // Only the left channel is measured, after half a second of settling.
    struct Band {
        double centre, gainDb, octaves;
    };
    for (const Band b : {Band{1000.0, 6.0, 0.5}, Band{1000.0, 6.0, 2.0}, Band{3000.0, -9.0, 0.5},
                         Band{300.0, -9.0, 2.0}}) {
        // H(z) = (b0 + b1/z + b2/z^2) / (a0 + a1/z + a2/z^2), boost A^2 at the centre.
        const double w = 2.0 * M_PI * b.centre / RATE, a = std::pow(10.0, b.gainDb / 20.0);
        const double alpha =
            std::sin(w) * std::sinh(std::log(2.0) / 2.0 * b.octaves * w / std::sin(w));
        auto response = [&](double frequency) {
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * frequency / RATE);
            const std::complex<double> z2 = z1 * z1;
            const std::complex<double> h =
                ((1.0 + alpha * a) - 2.0 * std::cos(w) * z1 + (1.0 - alpha * a) * z2) /
                ((1.0 + alpha / a) - 2.0 * std::cos(w) * z1 + (1.0 - alpha / a) * z2);
            return 20.0 * std::log10(std::abs(h));
        };
        KlaMasterFilter f = {};
        klaDesignMasterFilter(&f, static_cast<float>(b.centre), static_cast<float>(b.gainDb),
                              static_cast<float>(b.octaves), static_cast<float>(RATE));
        for (double frequency : {b.centre / 2.0, b.centre * 2.0}) {
            const int32_t settle = 22050, measure = 22050;
            std::vector<int16_t> s = stereoSine(frequency, 2000.0, settle + measure);
            filterInBuffers(&f, s, 8192);
            const double out = amplitudeAt(s.data() + 2 * settle, measure, 2, frequency, RATE);
            EXPECT_NEAR(20.0 * std::log10(out / 2000.0), response(frequency), 0.1)
                << b.centre << " Hz, " << b.octaves << " octaves, at " << frequency << " Hz";
        }
    }
}
} // namespace
