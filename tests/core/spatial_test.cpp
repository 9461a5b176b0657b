// Sounds in space through the API and the mixer, measured from the output: the distance gain
// beside OpenAL Soft's loopback device for every distance model, the equal-power law, the
// formulas by hand, doppler frequencies, and unpositioned sounds left exactly as they were.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <vector>

#include "core_test_support.h"
#include "tests/support/loud_skip.h"

#ifdef WF_HAVE_OPENAL
#include "bench/core/openal_loopback.h"
#endif

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 1024;        // per device buffer
const int32_t kSettle = 2 * kFrames; // frames left out: the previous case's fade-out
const int32_t kMeasured = 8 * kFrames;
const float kAmplitude = 16000.0f;
const double kPi = 3.14159265358979323846;

struct Vec {
    float x, y, z;
};

// One second of a 1 kHz sine (a whole number of periods, so it loops without a seam).
std::vector<int16_t> toneSamples(int32_t channels) {
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < kRate; ++i) {
        int16_t s = static_cast<int16_t>(lrint(kAmplitude * sin(2.0 * kPi * 1000.0 * i / kRate)));
        for (int32_t c = 0; c < channels; ++c) samples.push_back(s);
    }
    return samples;
}

double rmsOf(const std::vector<int16_t>& samples, int32_t channel, int32_t channels) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += channels, ++n)
        sum += static_cast<double>(samples[i]) * samples[i];
    return n ? sqrt(sum / static_cast<double>(n)) : 0.0;
}

double decibels(double gain) {
    return gain > 1e-6 ? 20.0 * log10(gain) : -120.0;
}

// The frequency of a tone from its rising zero crossings, placed between samples.
double frequencyOf(const std::vector<int16_t>& samples, int32_t channel, int32_t channels) {
    double first = -1.0, last = -1.0;
    int32_t crossings = 0;
    size_t frames = samples.size() / channels;
    for (size_t i = 1; i < frames; ++i) {
        double a = samples[(i - 1) * channels + channel], b = samples[i * channels + channel];
        if (a < 0.0 && b >= 0.0) {
            double at = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * static_cast<double>(kRate) / (last - first);
}

// The distance models' formulas as the header documents them, written out again here.
double modelGain(int32_t model, double d, double r, double m, double k) {
    bool clamped = model == KLA_DISTANCE_INVERSE_CLAMPED || model == KLA_DISTANCE_LINEAR_CLAMPED ||
                   model == KLA_DISTANCE_EXPONENT_CLAMPED;
    if (clamped && m < r) return 1.0;
    if (clamped) d = d < r ? r : d > m ? m : d;
    double g = 1.0;
    if (model == KLA_DISTANCE_INVERSE || model == KLA_DISTANCE_INVERSE_CLAMPED) {
        if (r > 0.0 && r + k * (d - r) > 0.0) g = r / (r + k * (d - r));
    } else if (model == KLA_DISTANCE_LINEAR || model == KLA_DISTANCE_LINEAR_CLAMPED) {
        if (m != r) g = fmax(0.0, 1.0 - k * (d - r) / (m - r));
    } else if (model == KLA_DISTANCE_EXPONENT || model == KLA_DISTANCE_EXPONENT_CLAMPED) {
        if (d > 0.0 && r > 0.0) g = pow(d / r, -k);
    }
    return fmin(g, 1.0);
}

const char* const kModelNames[] = {"none",           "inverse",  "inverse clamped", "linear",
                                   "linear clamped", "exponent", "exponent clamped"};

struct Placement {
    Vec position;
    float reference, maximum, rolloff;
};

class Spatial : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openEngineUnlessOpen(kRate, kFrames), 1);
        plug = loadTestPlug(testPlugFolder());
        plug.clear();
        tone = makeWave(toneSamples(2));
    }
    void TearDown() override {
        destroyAllWaves();
        const float origin[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        KLA_SET_LISTENER(origin, forward, up);
        KLA_SET_LISTENERVELOCITY(0, 0, 0);
        KLA_SET_DISTANCEMODEL(KLA_DISTANCE_INVERSE_CLAMPED);
        KLA_SET_DOPPLER(0.0f, 343.3f);
        plug.pump(2);
    }
    static void TearDownTestSuite() { closeEngine(); }

    // Plays the tone with the given placement (none: unpositioned) and returns the measured
    // stretch of the output.
    std::vector<int16_t> play(const Placement* where, float volume = 1.0f, float pan = 0.0f,
                              Vec velocity = {0, 0, 0}, int32_t relative = 0) {
        int32_t sound = -1;
        EXPECT_EQ(KLA_CREATE_SOUND(tone, &sound), 1);
        KLA_SET_SOUNDVOLUME(sound, volume);
        KLA_SET_SOUNDPAN(sound, pan);
        if (where) {
            EXPECT_EQ(KLA_SET_SOUNDRELATIVE(sound, relative), 1);
            EXPECT_EQ(
                KLA_SET_SOUNDDISTANCE(sound, where->reference, where->maximum, where->rolloff), 1);
            EXPECT_EQ(KLA_SET_SOUNDVELOCITY(sound, velocity.x, velocity.y, velocity.z), 1);
            EXPECT_EQ(KLA_SET_SOUNDPOSITION(sound, where->position.x, where->position.y,
                                            where->position.z),
                      1);
        }
        KLA_PLAY_SOUND(sound, 0);
        plug.clear();
        plug.pump((kSettle + kMeasured) / kFrames);
        std::vector<int16_t> out = capturedSamples(plug, kSettle * 2, kMeasured * 2);
        KLA_DESTROY_SOUND(&sound);
        return out;
    }

    TestPlug plug;
    int32_t tone = -1;
};

const double kToneRms = kAmplitude / sqrt(2.0);

// Distance and direction as the header writes them: the gains of each side.
void documentedGains(Vec p, double distanceGain, double* left, double* right) {
    double d = sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    double s = d > 0.0 ? p.x / d : 0.0;
    double a = (s + 1.0) * kPi / 4.0;
    *left = distanceGain * cos(a);
    *right = distanceGain * sin(a);
}

// Positions around the default listener (facing -z), near and far, in front, behind, above.
const Vec kPositions[] = {{0.0f, 0.0f, -0.5f},   {1.0f, 0.0f, -1.0f}, {-2.0f, 0.0f, 0.0f},
                          {2.0f, 1.0f, 2.0f},    {0.0f, 6.0f, -5.0f}, {-9.0f, 0.0f, 7.0f},
                          {3.0f, -4.0f, -14.0f}, {0.0f, 0.0f, 33.0f}, {25.0f, 0.0f, -30.0f}};
struct DistanceSet {
    float reference, maximum, rolloff;
};
const DistanceSet kDistanceSets[] = {{2.0f, 20.0f, 1.0f}, {1.0f, 12.0f, 0.5f}, {1.5f, 40.0f, 2.0f}};

TEST_F(Spatial, GainFromDistanceAgreesWithOpenAlSoftForEveryModel) {
#ifndef WF_HAVE_OPENAL
    WF_SKIP("OpenAL Soft's development package (libopenal-dev) is not installed");
#else
    const ALCint attributes[] = {ALC_HRTF_SOFT, ALC_FALSE, 0};
    if (!loopbackOpen(kRate, attributes)) WF_SKIP("OpenAL Soft's loopback device did not open");
    std::vector<int16_t> mono = toneSamples(1);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), static_cast<ALsizei>(mono.size() * 2),
                 kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    const ALenum theirModels[] = {AL_NONE,
                                  AL_INVERSE_DISTANCE,
                                  AL_INVERSE_DISTANCE_CLAMPED,
                                  AL_LINEAR_DISTANCE,
                                  AL_LINEAR_DISTANCE_CLAMPED,
                                  AL_EXPONENT_DISTANCE,
                                  AL_EXPONENT_DISTANCE_CLAMPED};
    // The level of a placement's output, the two sides together.
    auto theirLevel = [&](Vec p, const DistanceSet& set) {
        alSourcef(source, AL_REFERENCE_DISTANCE, set.reference);
        alSourcef(source, AL_MAX_DISTANCE, set.maximum);
        alSourcef(source, AL_ROLLOFF_FACTOR, set.rolloff);
        alSource3f(source, AL_POSITION, p.x, p.y, p.z);
        alSourceRewind(source);
        alSourcePlay(source);
        std::vector<int16_t> out((kSettle + kMeasured) * 2);
        loopbackRender(out.data(), kSettle + kMeasured);
        alSourceStop(source);
        std::vector<int16_t> measured(out.begin() + kSettle * 2, out.end());
        return hypot(rmsOf(measured, 0, 2), rmsOf(measured, 1, 2));
    };
    auto ourLevel = [&](Vec p, const DistanceSet& set) {
        Placement where = {p, set.reference, set.maximum, set.rolloff};
        std::vector<int16_t> out = play(&where);
        return hypot(rmsOf(out, 0, 2), rmsOf(out, 1, 2));
    };
    // A placement's distance gain, on either side, is its level over the level of the same
    // direction at the reference distance, where every model gives 1.
    int32_t compared = 0;
    for (int32_t model = KLA_DISTANCE_NONE; model <= KLA_DISTANCE_EXPONENT_CLAMPED; ++model) {
        alDistanceModel(theirModels[model]);
        KLA_SET_DISTANCEMODEL(model);
        for (const DistanceSet& set : kDistanceSets) {
            for (Vec p : kPositions) {
                double d = sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                Vec atReference = {static_cast<float>(p.x * set.reference / d),
                                   static_cast<float>(p.y * set.reference / d),
                                   static_cast<float>(p.z * set.reference / d)};
                double theirs = theirLevel(p, set) / theirLevel(atReference, set);
                double ours = ourLevel(p, set) / ourLevel(atReference, set);
                double formula = modelGain(model, d, set.reference, set.maximum, set.rolloff);
                SCOPED_TRACE(testing::Message()
                             << kModelNames[model] << ", reference " << set.reference
                             << ", maximum " << set.maximum << ", rolloff " << set.rolloff
                             << ", at (" << p.x << ", " << p.y << ", " << p.z << "), distance " << d
                             << ": formula " << decibels(formula) << " dB, OpenAL Soft "
                             << decibels(theirs) << " dB, ours " << decibels(ours) << " dB");
                if (formula < 1e-4) {
                    EXPECT_LT(decibels(theirs), -60.0);
                    EXPECT_LT(decibels(ours), -60.0);
                } else {
                    EXPECT_NEAR(decibels(ours), decibels(theirs), 0.1);
                    EXPECT_NEAR(decibels(theirs), decibels(formula), 0.1);
                }
                if (getenv("WF_SPATIAL_TABLE"))
                    printf("%-17s r %4.1f m %4.1f k %3.1f d %6.2f  formula %8.3f  openal %8.3f  "
                           "ours %8.3f dB\n",
                           kModelNames[model], set.reference, set.maximum, set.rolloff, d,
                           decibels(formula), decibels(theirs), decibels(ours));
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 7 * 3 * 9);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    loopbackClose();
#endif
}

TEST_F(Spatial, LeftAndRightFollowTheEqualPowerLaw) {
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_INVERSE_CLAMPED);
    const struct {
        Vec position;
        float volume, pan;
    } cases[] = {
        {{0.0f, 0.0f, -1.0f}, 1.0f, 0.0f}, {{1.0f, 0.0f, 0.0f}, 1.0f, 0.0f},
        {{-1.0f, 0.0f, 0.0f}, 1.0f, 0.0f}, {{1.0f, 0.0f, -1.0f}, 1.0f, 0.0f},
        {{-3.0f, 0.0f, 4.0f}, 1.0f, 0.0f}, {{3.0f, 0.0f, 4.0f}, 1.0f, 0.0f},
        {{0.0f, 5.0f, 0.0f}, 1.0f, 0.0f},  {{0.0f, 0.0f, 6.0f}, 1.0f, 0.0f},
        {{0.5f, -2.0f, 1.0f}, 1.0f, 0.0f}, {{-7.0f, 1.0f, -2.0f}, 1.0f, 0.0f},
        {{0.0f, 0.0f, 0.0f}, 1.0f, 0.0f},  {{2.0f, 0.0f, -2.0f}, 0.5f, 0.0f},
        {{2.0f, 0.0f, -2.0f}, 1.0f, 0.5f}, {{-1.0f, 0.0f, -3.0f}, 1.6f, -0.25f},
    };
    for (const auto& c : cases) {
        Placement where = {c.position, 1.0f, FLT_MAX, 1.0f};
        std::vector<int16_t> out = play(&where, c.volume, c.pan);
        Vec p = c.position;
        double d = sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        double left = 0.0, right = 0.0;
        documentedGains(p, d > 1.0 ? 1.0 / d : 1.0, &left, &right);
        // The sound's own pan and volume after.
        left *= c.volume * (c.pan > 0.0f ? 1.0 - c.pan : 1.0);
        right *= c.volume * (c.pan < 0.0f ? 1.0 + c.pan : 1.0);
        double ourLeft = rmsOf(out, 0, 2) / kToneRms, ourRight = rmsOf(out, 1, 2) / kToneRms;
        SCOPED_TRACE(testing::Message() << "at (" << p.x << ", " << p.y << ", " << p.z
                                        << "), volume " << c.volume << ", pan " << c.pan);
        if (left < 1e-4)
            EXPECT_LT(decibels(ourLeft), -80.0);
        else
            EXPECT_NEAR(decibels(ourLeft), decibels(left), 0.1) << "left";
        if (right < 1e-4)
            EXPECT_LT(decibels(ourRight), -80.0);
        else
            EXPECT_NEAR(decibels(ourRight), decibels(right), 0.1) << "right";
    }
}

// The formulas by hand. Distance set: reference 2, maximum 20, rolloff 1 unless given.
TEST_F(Spatial, FormulasWorkedOutByHand) {
    const struct {
        int32_t model;
        Vec position;
        float reference, maximum, rolloff;
        double left, right; // worked out by hand
    } cases[] = {
        // (3, 0, -4): distance 5, s = 3/5, a = 1.6 pi/4 = 72 degrees: cos 0.309017, sin 0.951057.
        // inverse: 2 / (2 + 3) = 0.4.
        {KLA_DISTANCE_INVERSE_CLAMPED, {3, 0, -4}, 2, 20, 1, 0.4 * 0.309017, 0.4 * 0.951057},
        // linear: 1 - 3/18 = 0.833333.
        {KLA_DISTANCE_LINEAR_CLAMPED,
         {3, 0, -4},
         2,
         20,
         1,
         0.833333 * 0.309017,
         0.833333 * 0.951057},
        // exponent: (5/2)^-1 = 0.4; rolloff 2: 0.16.
        {KLA_DISTANCE_EXPONENT_CLAMPED, {3, 0, -4}, 2, 20, 2, 0.16 * 0.309017, 0.16 * 0.951057},
        // none: 1.
        {KLA_DISTANCE_NONE, {3, 0, -4}, 2, 20, 1, 0.309017, 0.951057},
        // (0, 0, 40): behind, centred (0.707107 each side); distance 40.
        // inverse clamped: d -> 20: 2/20 = 0.1; unclamped: 2/40 = 0.05.
        {KLA_DISTANCE_INVERSE_CLAMPED, {0, 0, 40}, 2, 20, 1, 0.0707107, 0.0707107},
        {KLA_DISTANCE_INVERSE, {0, 0, 40}, 2, 20, 1, 0.0353553, 0.0353553},
        // exponent clamped: (20/2)^-1 = 0.1; unclamped rolloff 0.5: (40/2)^-0.5 = 0.223607.
        {KLA_DISTANCE_EXPONENT_CLAMPED, {0, 0, 40}, 2, 20, 1, 0.0707107, 0.0707107},
        {KLA_DISTANCE_EXPONENT, {0, 0, 40}, 2, 20, 0.5f, 0.158114, 0.158114},
        // linear, rolloff 0.5: clamped 1 - 0.5 x 18/18 = 0.5; unclamped 1 - 0.5 x 38/18 < 0: 0.
        {KLA_DISTANCE_LINEAR_CLAMPED, {0, 0, 40}, 2, 20, 0.5f, 0.353553, 0.353553},
        {KLA_DISTANCE_LINEAR, {0, 0, 40}, 2, 20, 0.5f, 0.0, 0.0},
        // Nearer than the reference: (-1, 0, 0) at distance 1, hard left. Inverse unclamped
        // 2 / (2 - 1) = 2, kept at 1; clamped d -> 2: 1.
        {KLA_DISTANCE_INVERSE, {-1, 0, 0}, 2, 20, 1, 1.0, 0.0},
        {KLA_DISTANCE_INVERSE_CLAMPED, {-1, 0, 0}, 2, 20, 1, 1.0, 0.0},
        // A clamped model with maximum below reference attenuates nothing.
        {KLA_DISTANCE_INVERSE_CLAMPED, {0, 0, -10}, 4, 2, 1, 0.707107, 0.707107},
        // At the listener: centred, distance 0 -> clamped to 2: 1.
        {KLA_DISTANCE_INVERSE_CLAMPED, {0, 0, 0}, 2, 20, 1, 0.707107, 0.707107},
    };
    for (const auto& c : cases) {
        KLA_SET_DISTANCEMODEL(c.model);
        Placement where = {c.position, c.reference, c.maximum, c.rolloff};
        std::vector<int16_t> out = play(&where);
        double ourLeft = rmsOf(out, 0, 2) / kToneRms, ourRight = rmsOf(out, 1, 2) / kToneRms;
        SCOPED_TRACE(testing::Message() << kModelNames[c.model] << " at (" << c.position.x << ", "
                                        << c.position.y << ", " << c.position.z << ")");
        if (c.left < 1e-4)
            EXPECT_LT(decibels(ourLeft), -80.0);
        else
            EXPECT_NEAR(decibels(ourLeft), decibels(c.left), 0.1) << "left";
        if (c.right < 1e-4)
            EXPECT_LT(decibels(ourRight), -80.0);
        else
            EXPECT_NEAR(decibels(ourRight), decibels(c.right), 0.1) << "right";
    }
}

TEST_F(Spatial, TheListenersFrameTurnsAndMovesTheSound) {
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_NONE);
    const struct {
        Vec listener, forward, up, sound;
        int32_t relative;
        double left, right;
    } cases[] = {
        // Facing +x with up +y, the right is +z.
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}, 0, 0.0, 1.0},
        // Upside down (up -y): left and right swap.
        {{0, 0, 0}, {0, 0, -1}, {0, -1, 0}, {4, 0, 0}, 0, 1.0, 0.0},
        // Moved to (10, 0, 0): a sound at the origin is now to the left.
        {{10, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 0}, 0, 1.0, 0.0},
        // A relative sound at x = 1 stays to the right, however the listener turns.
        {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, 1, 0.0, 1.0},
        // An up not at a right angle to forward: only its square part counts.
        {{0, 0, 0}, {0, 0, -1}, {0, 1, -3}, {2, 0, 0}, 0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        const float position[3] = {c.listener.x, c.listener.y, c.listener.z};
        const float forward[3] = {c.forward.x, c.forward.y, c.forward.z};
        const float up[3] = {c.up.x, c.up.y, c.up.z};
        ASSERT_EQ(KLA_SET_LISTENER(position, forward, up), 1);
        Placement where = {c.sound, 1, FLT_MAX, 1};
        std::vector<int16_t> out = play(&where, 1.0f, 0.0f, {0, 0, 0}, c.relative);
        double ourLeft = rmsOf(out, 0, 2) / kToneRms, ourRight = rmsOf(out, 1, 2) / kToneRms;
        SCOPED_TRACE(testing::Message() << "sound (" << c.sound.x << ", " << c.sound.y << ", "
                                        << c.sound.z << ") relative " << c.relative);
        EXPECT_NEAR(ourLeft, c.left, 0.002);
        EXPECT_NEAR(ourRight, c.right, 0.002);
    }
    // Frames that cannot be made are refused and change nothing.
    const float zero[3] = {0, 0, 0}, ahead[3] = {0, 0, -2}, nan3[3] = {NAN, 0, 0};
    EXPECT_EQ(KLA_SET_LISTENER(nullptr, zero, nullptr), 0) << "forward of length 0";
    EXPECT_EQ(KLA_SET_LISTENER(nullptr, nullptr, zero), 0) << "up of length 0";
    EXPECT_EQ(KLA_SET_LISTENER(nullptr, ahead, ahead), 0) << "up along forward";
    EXPECT_EQ(KLA_SET_LISTENER(nan3, nullptr, nullptr), 0) << "position not a number";
}

// Doppler: the tone's frequency measured from the output, against (c - vl) / (c - vs) worked
// out here and against OpenAL Soft's output for the same scene.
TEST_F(Spatial, DopplerShiftsTheToneAsTheFormulaAndOpenAlSoftDo) {
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_NONE);
    const float c = 343.3f;
    const struct {
        Vec sound, soundVelocity, listenerVelocity;
        float factor;
        double expected; // Hz
    } cases[] = {
        // Coming straight at the listener at a tenth of c: 1000 / 0.9.
        {{0, 0, -50}, {0, 0, 34.33f}, {0, 0, 0}, 1.0f, 1000.0 / 0.9},
        // Going away at a tenth of c: 1000 / 1.1.
        {{0, 0, -50}, {0, 0, -34.33f}, {0, 0, 0}, 1.0f, 1000.0 / 1.1},
        // The listener coming closer at a fifth of c: 1000 x 1.2.
        {{0, 0, -50}, {0, 0, 0}, {0, 0, -68.66f}, 1.0f, 1200.0},
        // Both: sound towards at 0.1 c, listener away at 0.05 c: 1000 x 0.95 / 0.9.
        {{30, 0, 0}, {-34.33f, 0, 0}, {-17.165f, 0, 0}, 1.0f, 1000.0 * 0.95 / 0.9},
        // Passing by: velocity at a right angle to the line: no shift.
        {{0, 0, -50}, {40, 0, 0}, {0, 0, 0}, 1.0f, 1000.0},
        // At 45 degrees: 0.1 c x cos 45 along the line; doppler factor 2 doubles it.
        {{10, 0, -10}, {-34.33f, 0, 0}, {0, 0, 0}, 2.0f, 1000.0 / (1.0 - 2.0 * 0.1 * 0.707107)},
        // Factor 0: off.
        {{0, 0, -50}, {0, 0, 34.33f}, {0, 0, 0}, 0.0f, 1000.0},
    };
#ifdef WF_HAVE_OPENAL
    const ALCint attributes[] = {ALC_HRTF_SOFT, ALC_FALSE, 0};
    bool openAl = loopbackOpen(kRate, attributes);
    std::vector<int16_t> mono = toneSamples(1);
    ALuint buffer = 0, source = 0;
    if (openAl) {
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), static_cast<ALsizei>(mono.size() * 2),
                     kRate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alDistanceModel(AL_NONE);
        alSpeedOfSound(c);
    }
#endif
    for (const auto& k : cases) {
        KLA_SET_DOPPLER(k.factor, c);
        KLA_SET_LISTENERVELOCITY(k.listenerVelocity.x, k.listenerVelocity.y, k.listenerVelocity.z);
        Placement where = {k.sound, 1, FLT_MAX, 1};
        std::vector<int16_t> out = play(&where, 1.0f, 0.0f, k.soundVelocity);
        double ours = frequencyOf(out, k.sound.x > 0 ? 1 : 0, 2);
        SCOPED_TRACE(testing::Message() << "sound at (" << k.sound.x << ", " << k.sound.y << ", "
                                        << k.sound.z << "), factor " << k.factor);
        EXPECT_NEAR(ours, k.expected, 2.0);
#ifdef WF_HAVE_OPENAL
        if (openAl) {
            alDopplerFactor(k.factor);
            alListener3f(AL_VELOCITY, k.listenerVelocity.x, k.listenerVelocity.y,
                         k.listenerVelocity.z);
            alSource3f(source, AL_POSITION, k.sound.x, k.sound.y, k.sound.z);
            alSource3f(source, AL_VELOCITY, k.soundVelocity.x, k.soundVelocity.y,
                       k.soundVelocity.z);
            alSourceRewind(source);
            alSourcePlay(source);
            std::vector<int16_t> theirs((kSettle + kMeasured) * 2);
            loopbackRender(theirs.data(), kSettle + kMeasured);
            alSourceStop(source);
            std::vector<int16_t> measured(theirs.begin() + kSettle * 2, theirs.end());
            double frequency = frequencyOf(measured, k.sound.x > 0 ? 1 : 0, 2);
            EXPECT_NEAR(frequency, k.expected, 2.0) << "OpenAL Soft";
            if (getenv("WF_SPATIAL_TABLE"))
                printf("doppler: expected %9.3f Hz  openal %9.3f Hz  ours %9.3f Hz\n", k.expected,
                       frequency, ours);
        }
#endif
    }
#ifdef WF_HAVE_OPENAL
    if (openAl) {
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
        loopbackClose();
    } else {
        WF_SKIP("OpenAL Soft's loopback device did not open (the formula's values were checked)");
    }
#else
    WF_SKIP("OpenAL Soft's development package is not installed (the formula's values were "
            "checked)");
#endif
}

// Nothing of this reaches a sound that has no position: its output is the same, sample for
// sample, before any spatial setting and after every one of them has been changed; and a
// record that held a positioned sound plays the next one unpositioned.
TEST_F(Spatial, UnpositionedSoundsPlayExactlyAsBefore) {
    std::vector<int16_t> before = play(nullptr, 0.7f, -0.3f);
    std::vector<int16_t> plainTone = play(nullptr);
    const float position[3] = {3, 1, 2}, forward[3] = {1, 0, 0}, up[3] = {0, 0, 1};
    ASSERT_EQ(KLA_SET_LISTENER(position, forward, up), 1);
    KLA_SET_LISTENERVELOCITY(30, 0, 0);
    KLA_SET_DOPPLER(1.0f, 343.3f);
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_LINEAR);
    Placement where = {{5, 0, -1}, 1, 10, 1};
    play(&where, 1.0f, 0.0f, {-50, 0, 0});
    EXPECT_EQ(play(nullptr, 0.7f, -0.3f), before);
    EXPECT_EQ(play(nullptr), plainTone);
    // The sound's own volume and pan of an unpositioned sound: the tone's samples scaled as
    // the kernels scale them.
    int32_t positioned = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(tone, 0, 1.0f, 1.0f, 0.0f, &positioned), 1);
    ASSERT_EQ(KLA_SET_SOUNDPOSITION(positioned, 100, 0, 0), 1);
    plug.pump(2);
    ASSERT_EQ(KLA_DESTROY_SOUND(&positioned), 1);
    plug.pump(2);
    int32_t again = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(tone, 0, 1.0f, 1.0f, 0.0f, &again), 1);
    plug.clear();
    plug.pump(2);
    std::vector<int16_t> out = capturedSamples(plug, 0, 2 * kFrames * 2);
    std::vector<int16_t> expected = toneSamples(2);
    expected.resize(out.size());
    EXPECT_EQ(out, expected) << "a record that held a positioned sound";
}

TEST_F(Spatial, SettersClampAndRefuseAsDocumented) {
    int32_t model = -1;
    EXPECT_EQ(KLA_GET_DISTANCEMODEL(&model), 1);
    EXPECT_EQ(model, KLA_DISTANCE_INVERSE_CLAMPED) << "the default";
    EXPECT_EQ(KLA_GET_DISTANCEMODEL(nullptr), 0);
    const struct {
        int32_t given, stored;
    } models[] = {{0, 0}, {3, 3}, {6, 6}, {7, 6}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 6}};
    for (auto m : models) {
        EXPECT_EQ(KLA_SET_DISTANCEMODEL(m.given), 1);
        KLA_GET_DISTANCEMODEL(&model);
        EXPECT_EQ(model, m.stored) << "set " << m.given;
    }
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(tone, &sound), 1);
    EXPECT_EQ(KLA_SET_SOUNDPOSITION(sound, NAN, 0, 0), 0);
    EXPECT_EQ(KLA_SET_SOUNDPOSITION(sound, INFINITY, 0, 0), 0);
    EXPECT_EQ(KLA_SET_SOUNDVELOCITY(sound, 0, -INFINITY, 0), 0);
    EXPECT_EQ(KLA_SET_LISTENERVELOCITY(0, 0, NAN), 0);
    EXPECT_EQ(KLA_SET_SOUNDPOSITION(sound + 1000, 0, 0, 0), 0) << "invalid handle";
    EXPECT_EQ(KLA_SET_SOUNDRELATIVE(-1, 1), 0);
    EXPECT_EQ(KLA_SET_SOUNDDISTANCE(-1, 1, 2, 3), 0);
    EXPECT_EQ(KLA_SET_SOUNDVELOCITY(-1, 1, 2, 3), 0);
    EXPECT_EQ(KLA_SET_SOUNDDISTANCE(sound, -1, NAN, INFINITY), 1);
    EXPECT_EQ(KLA_SET_DOPPLER(-1, 0), 1);
}

} // namespace
