// The interpolating resampler against a model written apart from it: the signal a sound plays
// at speed 1 laid out in full (the passes one after the other, silence around them), and the
// interpolation evaluated in double precision at the exact place of every output frame.
#include <gtest/gtest.h>

#include <algorithm>

#include <math.h>
#include <random>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "sound/cpu/kernels.h"
#include "sound/cpu/resampler.h"
#include "tests/support/loud_skip.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define WF_POISON(p, n) __asan_poison_memory_region((p), (n))
#define WF_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define WF_POISON(p, n) ((void)(p), (void)(n))
#define WF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// ---- The model ------------------------------------------------------------------------------

double besselZero(double x) {
    double sum = 1e-300, term = 1.0;
    for (int k = 0; k < 300 && term > 1e-18 * sum; ++k) {
        if (k > 0) term *= (x / 2.0) * (x / 2.0) / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

// What kla.h promises for the sinc mode: 24 taps up to speed 1; faster, the first stretch of
// 1, 4/3, 5/3, ..., 4 at or above the speed, with 24 × stretch taps and the cutoff 0.38 of the
// rate divided by the stretch; Kaiser window, beta 8.5, over all taps.
struct ModelSinc {
    int taps;
    double cutoff;
};

ModelSinc modelSincFor(double speed) {
    speed = fabs(speed);
    int k = 0;
    while (k < 9 && 1.0 + k / 3.0 < speed) ++k;
    ModelSinc m;
    m.taps = 24 + 8 * k;
    m.cutoff = 0.38 / (1.0 + k / 3.0);
    return m;
}

double sincWeight(double d, const ModelSinc& m) {
    double half = m.taps / 2.0;
    if (fabs(d) >= half) return 0.0;
    double r = d / half;
    double window = besselZero(8.5 * sqrt(1.0 - r * r)) / besselZero(8.5);
    double x = 2.0 * m.cutoff * d;
    double sinc = x == 0.0 ? 1.0 : sin(M_PI * x) / (M_PI * x);
    return sinc * window;
}

// The signal at time t (in frames of signal), one channel: the sinc weights of the taps
// around t, scaled to a sum of 1.
double modelSincAt(const std::vector<double>& signal, double t, const ModelSinc& m) {
    int64_t n = static_cast<int64_t>(floor(t));
    double sum = 0.0, weights = 0.0;
    for (int64_t i = n - m.taps / 2 + 1; i <= n + m.taps / 2; ++i) {
        double w = sincWeight(t - static_cast<double>(i), m);
        double x = (i >= 0 && i < static_cast<int64_t>(signal.size())) ? signal[i] : 0.0;
        sum += w * x;
        weights += w;
    }
    return sum / weights;
}

// Third-order Lagrange through the frames n - 1 ... n + 2.
double modelCubicAt(const std::vector<double>& signal, double t) {
    int64_t n = static_cast<int64_t>(floor(t));
    double f = t - static_cast<double>(n);
    double nodes[4] = {-1.0, 0.0, 1.0, 2.0};
    double y = 0.0;
    for (int a = 0; a < 4; ++a) {
        double w = 1.0;
        for (int b = 0; b < 4; ++b)
            if (b != a) w *= (f - nodes[b]) / (nodes[a] - nodes[b]);
        int64_t i = n - 1 + a;
        y += w * ((i >= 0 && i < static_cast<int64_t>(signal.size())) ? signal[i] : 0.0);
    }
    return y;
}

int16_t rounded(double y) {
    y = nearbyint(y);
    if (y > 32767.0) return 32767;
    if (y < -32768.0) return -32768;
    return static_cast<int16_t>(y);
}

// ---- One run ---------------------------------------------------------------------------------

struct Play {
    const char* name;
    double speed;
    int32_t mode;
    int32_t channels;
    int32_t length; // frames in the loop range
    int32_t loops;  // passes to play, counting the current one
    int32_t behind; // passes played before
    int32_t frame;  // where in the range it starts
    uint32_t fraction;
    int32_t outputs; // output frames, asked for in calls of varying size
};

// The range's frames, stored in a wave that has `margin` frames of loud filler before and after
// it (poisoned under AddressSanitizer: reading them is an error there, and a wrong sample
// anywhere else).
struct Wave {
    std::vector<int16_t> range; // channels × length
    int16_t* memory = nullptr;  // the wave's own allocation, exactly its size
    int32_t margin = 0;
    int32_t frames = 0;
    int32_t channels = 0;
    int16_t* start() { return memory + margin * channels; }
    int16_t* end() { return memory + (margin + frames) * channels; }
};

void makeWave(Wave* w, const std::vector<int16_t>& range, int32_t channels, int32_t margin) {
    w->range = range;
    w->channels = channels;
    w->frames = static_cast<int32_t>(range.size()) / channels;
    w->margin = margin;
    size_t samples = static_cast<size_t>(w->frames + 2 * margin) * channels;
    w->memory = static_cast<int16_t*>(malloc(samples * sizeof(int16_t)));
    for (size_t i = 0; i < samples; ++i) w->memory[i] = 31111;
    memcpy(w->start(), range.data(), range.size() * sizeof(int16_t));
    size_t edge = static_cast<size_t>(margin) * channels * sizeof(int16_t);
    WF_POISON(w->memory, edge);
    WF_POISON(w->end(), edge);
}

void freeWave(Wave* w) {
    size_t edge = static_cast<size_t>(w->margin) * w->channels * sizeof(int16_t);
    WF_UNPOISON(w->memory, edge);
    WF_UNPOISON(w->end(), edge);
    free(w->memory);
}

// What the sound plays at speed 1, channel c, in play order: `behind` passes, the current and
// the following ones, silence around them; `first` is where the current pass starts.
std::vector<double> playedSignal(const Play& r, const std::vector<int16_t>& range, int32_t c,
                                 int64_t passes, int64_t pad, int64_t* first) {
    std::vector<double> signal(static_cast<size_t>(pad), 0.0);
    for (int64_t p = 0; p < r.behind + passes; ++p)
        for (int32_t i = 0; i < r.length; ++i) {
            int32_t f = r.speed < 0 ? r.length - 1 - i : i;
            signal.push_back(range[static_cast<size_t>(f) * r.channels + c]);
        }
    signal.resize(signal.size() + static_cast<size_t>(pad), 0.0);
    *first = pad + static_cast<int64_t>(r.behind) * r.length;
    return signal;
}

struct Outcome {
    std::vector<int16_t> samples;
    int64_t frame;
    int32_t loops;
    uint32_t fraction;
};

// The resampler's answer, in calls of 1, 7, 300, 61, ... frames.
Outcome resample(const Play& r, Wave* w, KlaSincFilter filter) {
    Outcome o;
    o.samples.assign(static_cast<size_t>(r.outputs) * r.channels, 0x5555);
    int32_t unit = 2 * r.channels;
    void* position = w->start() + static_cast<size_t>(r.frame) * r.channels;
    int32_t loops = r.loops;
    KlaResampleCursor cursor{r.fraction, r.behind};
    const int32_t sizes[] = {1, 7, 300, 61, 2048, 2};
    int32_t done = 0;
    for (int call = 0; done < r.outputs && loops > 0; ++call) {
        int32_t n = sizes[call % 6];
        if (n > r.outputs - done) n = r.outputs - done;
        klaResample(unit, r.mode, filter, o.samples.data() + static_cast<size_t>(done) * r.channels,
                    w->start(), &position, w->end(), &loops, &cursor, static_cast<float>(r.speed),
                    n * unit);
        done += n;
    }
    for (size_t i = static_cast<size_t>(done) * r.channels; i < o.samples.size(); ++i)
        o.samples[i] = 0; // the sound was over: a caller would not call again
    o.frame = (static_cast<int16_t*>(position) - w->start()) / r.channels;
    o.loops = loops;
    o.fraction = cursor.fraction;
    return o;
}

// The model's answer for the same run, and where exact arithmetic puts the sound afterwards.
Outcome model(const Play& r, const std::vector<int16_t>& range) {
    Outcome o;
    // The resampler is given the speed as a float.
    double speed = static_cast<float>(r.speed);
    uint64_t step = static_cast<uint64_t>(llround(fabs(speed) * 4294967296.0));
    int64_t u0 = r.speed < 0 ? r.length - 1 - r.frame : r.frame;
    unsigned __int128 begin = (static_cast<unsigned __int128>(u0) << 32) + r.fraction;
    int64_t limit = static_cast<int64_t>(r.length) * r.loops;
    double reach =
        (static_cast<double>(begin) + static_cast<double>(r.outputs) * step) / 4294967296.0;
    int64_t passes = static_cast<int64_t>(reach / r.length) + 3;
    if (passes > r.loops) passes = r.loops;
    ModelSinc sinc = modelSincFor(speed);
    o.samples.assign(static_cast<size_t>(r.outputs) * r.channels, 0);
    for (int32_t c = 0; c < r.channels; ++c) {
        int64_t first = 0;
        std::vector<double> signal = playedSignal(r, range, c, passes, 200, &first);
        for (int32_t i = 0; i < r.outputs; ++i) {
            unsigned __int128 at = begin + static_cast<unsigned __int128>(i) * step;
            if (static_cast<int64_t>(at >> 32) >= limit) break; // over: silence from here
            double t = static_cast<double>(first) + static_cast<double>(at) / 4294967296.0;
            double y =
                r.mode == kKlaResampleSinc ? modelSincAt(signal, t, sinc) : modelCubicAt(signal, t);
            o.samples[static_cast<size_t>(i) * r.channels + c] = rounded(y);
        }
    }
    unsigned __int128 total = begin + static_cast<unsigned __int128>(r.outputs) * step;
    int64_t u = static_cast<int64_t>(total >> 32);
    if (u >= limit) {
        o.loops = 0;
        o.frame = r.speed < 0 ? 0 : r.length;
        o.fraction = 0;
    } else {
        o.loops = static_cast<int32_t>(r.loops - u / r.length);
        int64_t in = u % r.length;
        o.frame = r.speed < 0 ? r.length - 1 - in : in;
        o.fraction = static_cast<uint32_t>(total);
    }
    return o;
}

std::vector<int16_t> noise(int32_t samples, uint32_t seed, int32_t amplitude) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int16_t& s : v)
        s = static_cast<int16_t>(static_cast<int32_t>(rng() % (2 * amplitude + 1)) - amplitude);
    return v;
}

// Runs r with the given samples of the range and compares with the model.
void check(const Play& r, const std::vector<int16_t>& range, KlaSincFilter filter) {
    SCOPED_TRACE(testing::Message()
                 << r.name << ": speed " << r.speed << ", mode " << r.mode << ", " << r.channels
                 << " channel(s), range " << r.length << ", loops " << r.loops << ", behind "
                 << r.behind << ", from " << r.frame);
    Wave w;
    makeWave(&w, range, r.channels, 16);
    Outcome got = resample(r, &w, filter);
    freeWave(&w);
    Outcome want = model(r, range);
    int32_t worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < got.samples.size(); ++i) {
        int32_t d = abs(got.samples[i] - want.samples[i]);
        if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, 1) << "worst at output frame " << worstAt / r.channels << ": "
                        << got.samples[worstAt] << " instead of " << want.samples[worstAt];
    EXPECT_EQ(got.loops, want.loops);
    EXPECT_EQ(got.frame, want.frame);
    EXPECT_EQ(got.fraction, want.fraction);
}

class Resampler : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { klaPrepareResampler(); }
};

// ---- The cases -------------------------------------------------------------------------------

TEST_F(Resampler, MatchesTheModelFromSpeedOneSixtyFourthToSixtyFour) {
    const double speeds[] = {1.0 / 64, 0.1, 0.5, 0.7071, 0.99, 1.1892, 1.5, 2.3, 3.9, 7.3, 64.0};
    for (int32_t mode : {kKlaResampleSinc, kKlaResampleCubic})
        for (int32_t channels : {1, 2})
            for (double speed : speeds)
                for (double sign : {1.0, -1.0}) {
                    Play r{"noise", sign * speed, mode,        channels, 2500, 3,
                           1,       700,          0x9E3779B9u, 600};
                    check(r, noise(2500 * channels, 7, 20000), klaSincFilter_X86);
                }
}

TEST_F(Resampler, FullScaleSaturatesInsteadOfWrapping) {
    // A full-scale square wave (8 frames a period): both filters overshoot its edges.
    std::vector<int16_t> range(400);
    for (size_t i = 0; i < range.size(); ++i) range[i] = (i / 8) % 2 ? -32768 : 32767;
    for (int32_t mode : {kKlaResampleSinc, kKlaResampleCubic}) {
        Play r{"full scale", 0.6180339, mode, 2, 200, 1, 0, 0, 0, 300};
        check(r, range, klaSincFilter_X86);
    }
}

// A sine of whole periods in its loop range: every pass continues the one before without a
// seam, so the output must be that sine, also around each seam and in either direction. The
// expected values come from the sine itself, not from the model.
TEST_F(Resampler, LoopSeamsAreSeamless) {
    const int32_t length = 441; // 10 periods of 1 kHz at 44.1 kHz
    const double amplitude = 12000.0;
    std::vector<int16_t> range(static_cast<size_t>(length) * 2);
    for (int32_t i = 0; i < length; ++i) {
        double v = amplitude * sin(2.0 * M_PI * 10.0 * i / length);
        range[2 * i] = static_cast<int16_t>(lrint(v));
        range[2 * i + 1] = static_cast<int16_t>(lrint(-v));
    }
    for (int32_t mode : {kKlaResampleSinc, kKlaResampleCubic})
        for (double speed : {1.5, -1.5, 0.7071, -0.7071, 2.3, 3.7}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", speed " << speed);
            Play r{"seam", speed, mode, 2, length, 1000, 5, 100, 0, 4000};
            Wave w;
            makeWave(&w, range, 2, 8);
            Outcome got = resample(r, &w, klaSincFilter_X86);
            freeWave(&w);
            // Cubic interpolation is not flat at 1 kHz: allow its small gain error.
            double tolerance = mode == kKlaResampleSinc ? 3.0 : 12.0;
            double worst = 0.0;
            int32_t worstAt = 0;
            for (int32_t i = 0; i < r.outputs; ++i) {
                double step = fabs(static_cast<double>(static_cast<float>(r.speed)));
                double place = r.speed < 0 ? r.frame - i * step : r.frame + i * step;
                double v = amplitude * sin(2.0 * M_PI * 10.0 * place / length);
                double d = fabs(got.samples[2 * i] - v);
                if (d > worst) worst = d, worstAt = i;
                d = fabs(got.samples[2 * i + 1] + v);
                if (d > worst) worst = d, worstAt = i;
            }
            EXPECT_LE(worst, tolerance) << "at output frame " << worstAt;
        }
}

// The first pass has nothing behind it and the last nothing after it: silence there, then the
// rest of the buffer zeros. From the first frame and from the last, forwards and backwards,
// with and without passes behind; also ranges shorter than the filter. Under
// AddressSanitizer the wave's frames outside the range are poisoned, so a read outside the
// range stops the test; elsewhere they are loud and show in the output.
TEST_F(Resampler, EndsReadSilenceAndNothingOutsideTheRange) {
    for (int32_t length : {1, 3, 40, 1000})
        for (int32_t mode : {kKlaResampleSinc, kKlaResampleCubic})
            for (double speed : {1.5, -1.5, 0.7071, -0.7071, 64.0, -64.0, 1.0 / 64, -1.0 / 64})
                for (int32_t frame : {0, length - 1})
                    for (int32_t loops : {1, 2})
                        for (int32_t behind : {0, 1}) {
                            Play r{"ends", speed, mode, 2, length, loops, behind, frame, 0, 700};
                            check(r, noise(length * 2, 11 + length, 30000), klaSincFilter_X86);
                        }
}

TEST_F(Resampler, MovingOnlyAdvancesLikePlaying) {
    for (double speed : {1.5, -0.7071, 13.25}) {
        SCOPED_TRACE(speed);
        Play r{"move", speed, kKlaResampleSinc, 2, 777, 5, 0, 10, 123456789u, 3000};
        std::vector<int16_t> range = noise(777 * 2, 3, 1000);
        Wave w;
        makeWave(&w, range, 2, 4);
        Outcome played = resample(r, &w, klaSincFilter_X86);
        void* position = w.start() + r.frame * 2;
        int32_t loops = r.loops;
        KlaResampleCursor cursor{r.fraction, 0};
        for (int32_t done = 0; done < r.outputs && loops > 0; done += 100)
            klaResample(4, kKlaResampleSinc, klaSincFilter_X86, nullptr, w.start(), &position,
                        w.end(), &loops, &cursor, static_cast<float>(speed), 400);
        EXPECT_EQ((static_cast<int16_t*>(position) - w.start()) / 2, played.frame);
        EXPECT_EQ(loops, played.loops);
        EXPECT_EQ(cursor.fraction, played.fraction);
        freeWave(&w);
    }
}

} // namespace

namespace {

// The SSE2 and AVX2 inner loops against the reference, byte for byte: every level, one and two
// channels, random places and steps (1/64 to 64 and the exact 1.5), loud samples that saturate.
void compareVariant(KlaSincFilter variant, const char* name, int32_t tolerance = 0) {
    klaPrepareResampler();
    std::mt19937 rng(2026);
    for (int32_t round = 0; round < 400; ++round) {
        const KlaSincLevel* level = klaSincLevel(round % kKlaSincLevels);
        int32_t channels = 1 + round % 2;
        int32_t frames = 1 + static_cast<int32_t>(rng() % 300);
        double speed =
            round % 7 == 0 ? 1.5 : exp2((static_cast<double>(rng() % 12001) - 6000.0) / 1000.0);
        uint64_t step = klaResampleStep(static_cast<float>(speed));
        uint32_t fraction = static_cast<uint32_t>(rng());
        size_t span = static_cast<size_t>((fraction + (frames - 1) * step) >> 32) + level->taps + 1;
        std::vector<float> left(span), right(span);
        for (size_t i = 0; i < span; ++i) {
            left[i] = static_cast<float>(static_cast<int32_t>(rng() % 80001) - 40000);
            right[i] = static_cast<float>(static_cast<int16_t>(rng()));
        }
        const float* planes[2] = {left.data(), right.data()};
        std::vector<int16_t> want(static_cast<size_t>(frames) * channels, 0x1111);
        std::vector<int16_t> got(want);
        klaSincFilter_X86(want.data(), planes, channels, level, fraction, step, frames);
        variant(got.data(), planes, channels, level, fraction, step, frames);
        int32_t worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, abs(got[i] - want[i]));
        ASSERT_LE(worst, tolerance)
            << name << ": level " << level->taps << " taps, " << channels << " channel(s), speed "
            << speed << ", " << frames << " frames";
        if (tolerance == 0) {
            ASSERT_EQ(got, want) << name;
        }
    }
}

TEST(ResamplerVariants, Sse2GivesTheReferencesBytes) {
    compareVariant(klaSincFilter_SSE2, "SSE2");
}

TEST(ResamplerVariants, Avx2GivesTheReferencesBytes) {
    if (!klaCpuFlags.avx2) WF_SKIP("this processor has no AVX2");
    compareVariant(klaSincFilter_AVX2, "AVX2");
}

// Fused multiply-adds round once where the reference rounds twice: within 1 of its samples.
TEST(ResamplerVariants, FmaStaysWithinOneOfTheReference) {
    if (!klaCpuFlags.avx2 || !klaCpuFlags.fma) WF_SKIP("this processor has no AVX2 with FMA");
    compareVariant(klaSincFilter_FMA, "FMA", 1);
}

TEST(ResamplerVariants, TheFastestIsChosen) {
    KlaSincFilter expected = klaCpuFlags.avx2 && klaCpuFlags.fma ? klaSincFilter_FMA
                             : klaCpuFlags.avx2                  ? klaSincFilter_AVX2
                             : klaCpuFlags.sse2                  ? klaSincFilter_SSE2
                                                                 : klaSincFilter_X86;
    EXPECT_EQ(klaKernelSlots.sincFilter, expected);
}

} // namespace
