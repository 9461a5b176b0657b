// The resampler through the API and the mixer: the settings, speed ±1 copied unchanged in every
// mode, the place between frames kept from buffer to buffer for ten minutes of play, and
// muted sounds keeping pace with audible ones.
#include <gtest/gtest.h>

#include <random>
#include <stdint.h>
#include <vector>

#include "core_test_support.h"
#include "sound/core/engine_state.h"
#include "sound/core/tables.h"

namespace {

const int32_t kFrames = 256; // per device buffer

class ResamplerMixer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openEngineUnlessOpen(44100, kFrames), 1);
        plug = loadTestPlug(testPlugFolder());
        plug.clear();
    }
    void TearDown() override {
        destroyAllWaves();
        KLA_SET_RESAMPLER(KLA_RESAMPLER_SINC);
    }
    static void TearDownTestSuite() { closeEngine(); }
    TestPlug plug;
};

std::vector<int16_t> noise(int32_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int16_t& s : v) s = static_cast<int16_t>(rng());
    return v;
}

int64_t frameOf(int32_t sound) {
    void *start = nullptr, *position = nullptr;
    KLA_GET_SOUNDPOINTERS(sound, nullptr, &position, nullptr);
    KlaSound* record = klaSoundAt(sound);
    start = record->waveStart.load();
    return (static_cast<uint8_t*>(position) - static_cast<uint8_t*>(start)) / 4;
}

TEST_F(ResamplerMixer, SettingsDefaultToSincAndSoundsToTheEngines) {
    int32_t mode = -5;
    ASSERT_EQ(KLA_GET_RESAMPLER(&mode), 1);
    EXPECT_EQ(mode, KLA_RESAMPLER_SINC);
    EXPECT_EQ(KLA_GET_RESAMPLER(nullptr), 0);
    const struct {
        int32_t given, stored;
    } global[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 0}, {-2147483647 - 1, 0}};
    for (auto c : global) {
        EXPECT_EQ(KLA_SET_RESAMPLER(c.given), 1);
        KLA_GET_RESAMPLER(&mode);
        EXPECT_EQ(mode, c.stored) << "set " << c.given;
    }

    int32_t wave = makeWave(noise(400, 1));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.5f, 1.0f, 0.0f, &sound), 1);
    ASSERT_EQ(KLA_GET_SOUNDRESAMPLER(sound, &mode), 1);
    EXPECT_EQ(mode, -1) << "a new sound follows the engine";
    const struct {
        int32_t given, stored;
    } own[] = {{1, 1}, {0, 0}, {2, 2}, {7, 2}, {-1, -1}, {-9, -1}};
    for (auto c : own) {
        EXPECT_EQ(KLA_SET_SOUNDRESAMPLER(sound, c.given), 1);
        KLA_GET_SOUNDRESAMPLER(sound, &mode);
        EXPECT_EQ(mode, c.stored) << "set " << c.given;
    }
    EXPECT_EQ(KLA_GET_SOUNDRESAMPLER(sound, nullptr), 0);
    EXPECT_EQ(KLA_SET_SOUNDRESAMPLER(sound + 100, 1), 0);
    EXPECT_EQ(KLA_GET_SOUNDRESAMPLER(sound + 100, &mode), 0);

    // A record taken again starts from the engine's setting, not from its last user's.
    KLA_SET_SOUNDRESAMPLER(sound, KLA_RESAMPLER_CUBIC);
    int32_t old = sound;
    KLA_DESTROY_SOUND(&sound);
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    ASSERT_EQ(sound, old);
    KLA_GET_SOUNDRESAMPLER(sound, &mode);
    EXPECT_EQ(mode, -1);
}

// At speed 1 the output is the wave's frames; at -1 (from the first frame, so that pass ends
// after it) the first frame and then the wave backwards. In every mode, whatever the sound's
// own setting.
TEST_F(ResamplerMixer, SpeedOneAndMinusOneCopyTheFramesInEveryMode) {
    const int32_t frames = 700;
    std::vector<int16_t> samples = noise(frames * 2, 5);
    int32_t wave = makeWave(samples);
    for (int32_t mode : {KLA_RESAMPLER_STEP, KLA_RESAMPLER_CUBIC, KLA_RESAMPLER_SINC})
        for (float speed : {1.0f, -1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", speed " << speed);
            KLA_SET_RESAMPLER(mode);
            int32_t sound = -1;
            ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, speed, 1.0f, 0.0f, &sound), 1);
            KLA_SET_SOUNDRESAMPLER(sound, mode == KLA_RESAMPLER_STEP ? KLA_RESAMPLER_SINC : -1);
            plug.clear();
            ASSERT_EQ(plug.pump(6), 6);
            std::vector<int16_t> expected;
            for (int32_t i = 0; expected.size() < 6u * kFrames * 2; ++i) {
                int32_t f = speed > 0 ? i % frames : (i == 0 ? 0 : frames - 1 - (i - 1) % frames);
                expected.push_back(samples[2 * f]);
                expected.push_back(samples[2 * f + 1]);
            }
            EXPECT_EQ(capturedSamples(plug), expected);
            KLA_DESTROY_SOUND(&sound);
            plug.pump(2); // its fade-out (gain ramps) ends before the next case
        }
}

// Ten minutes of a looped sound at 1.5 and at 0.7071 (as floats: 0.70709997...), audible and
// muted side by side: each ends where n × speed puts it, worked out in integers, to the frame.
TEST_F(ResamplerMixer, TenMinutesAtASpeedEndWhereExactArithmeticPutsThem) {
    const int32_t frames = 1000, loopFrom = 100, loopTo = 900;
    int32_t wave = makeWave(noise(frames * 2, 9));
    void* start = nullptr;
    KLA_GET_WAVEPOINTERS(wave, &start, nullptr, nullptr);
    uint8_t* base = static_cast<uint8_t*>(start);
    const float speeds[] = {1.5f, 0.7071f};
    int32_t sounds[4];
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, speeds[i / 2], 1.0f, 0.0f, &sounds[i]), 1);
        KLA_SET_SOUNDPAUSED(sounds[i], 1);
        KLA_SET_SOUNDPOINTERS(sounds[i], base + loopFrom * 4, base + loopFrom * 4,
                              base + loopTo * 4);
        KLA_SET_SOUNDMUTED(sounds[i], i % 2);
        KLA_SET_SOUNDVOLUME(sounds[i], 0.01f);
    }
    for (int32_t i = 0; i < 4; ++i) KLA_SET_SOUNDPAUSED(sounds[i], 0);
    const int64_t buffers = (600LL * 44100 + kFrames - 1) / kFrames;
    for (int64_t done = 0; done < buffers; done += 1000) {
        int32_t n = static_cast<int32_t>(buffers - done < 1000 ? buffers - done : 1000);
        ASSERT_EQ(plug.pump(n), n);
        plug.clear();
    }
    const uint64_t outputs = static_cast<uint64_t>(buffers) * kFrames;
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "speed " << speeds[i / 2] << (i % 2 ? " muted" : ""));
        // The float's value exactly: 1.5 = 3 / 2, 0.7071f = 11863169 / 2^24.
        uint64_t numerator = i / 2 == 0 ? 3 : 11863169;
        int shift = i / 2 == 0 ? 1 : 24;
        uint64_t advanced = (outputs * numerator) >> shift;
        int64_t expected = loopFrom + static_cast<int64_t>(advanced % (loopTo - loopFrom));
        EXPECT_EQ(frameOf(sounds[i]), expected);
    }
}

// A muted sound advances exactly like the same sound heard, and ends in the same buffer.
TEST_F(ResamplerMixer, MutedSoundsKeepPaceAndEndTogether) {
    int32_t wave = makeWave(noise(3000 * 2, 4));
    for (int32_t mode : {KLA_RESAMPLER_CUBIC, KLA_RESAMPLER_SINC}) {
        SCOPED_TRACE(mode);
        KLA_SET_RESAMPLER(mode);
        int32_t heard = -1, muted = -1;
        // 304.4 frames a buffer: a fraction lost in either would show within a few buffers.
        KLA_PLAY_WAVE(wave, 2, 1.1892f, 1.0f, 0.0f, &heard);
        KLA_PLAY_WAVE(wave, 2, 1.1892f, 1.0f, 0.0f, &muted);
        KLA_SET_SOUNDMUTED(muted, 1);
        int32_t loopsHeard = 1, loopsMuted = 1;
        for (int32_t i = 0; i < 100 && (loopsHeard > 0 || loopsMuted > 0); ++i) {
            ASSERT_EQ(plug.pump(1), 1);
            KLA_GET_SOUNDLOOPS(heard, &loopsHeard);
            KLA_GET_SOUNDLOOPS(muted, &loopsMuted);
            ASSERT_EQ(loopsHeard, loopsMuted) << "buffer " << i;
            ASSERT_EQ(frameOf(heard), frameOf(muted)) << "buffer " << i;
        }
        EXPECT_EQ(loopsHeard, 0);
        KLA_DESTROY_SOUND(&heard);
        KLA_DESTROY_SOUND(&muted);
    }
}

} // namespace
