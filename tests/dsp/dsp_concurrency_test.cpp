// Master filters rewritten, enabled and disabled from the caller's thread while the test
// plug-in's real-time thread runs them in the mixer. Run under ThreadSanitizer in CI.
#include "sound/kla.h"
#include "tests/stream/stream_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MasterFilterConcurrency, SettersRaceTheRealTimeMixerSafely) {
    ASSERT_EQ(openStreamEngine(true, 44100, 2, 512), 1);
    int32_t wave = -1;
    void* data = nullptr;
    ASSERT_EQ(KLA_CREATE_WAVE(44100, &wave, &data), 1);
    int16_t* s = (int16_t*)data;
    for (int32_t i = 0; i < 2 * 44100; ++i) s[i] = (int16_t)(9000.0 * std::sin(0.07 * i));
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr), 1);

    int64_t next = testPlug().buffers();
    for (int32_t round = 0; round < 30; ++round) {
        for (int32_t i = 0; i < 10; ++i)
            KLA_SET_MASTERFILTER(i, 100.0f * (i + 1) + round, (round % 5) - 2.0f, 1.0f, round % 2);
        KLA_ENABLE_MASTERFILTER(round % 10);
        KLA_DISABLE_MASTERFILTER((round + 3) % 10);
        next += 1;
        ASSERT_EQ(testPlug().waitBuffers(next, 5000), 1) << "the real-time mixer stalled";
    }
    for (int32_t i = 0; i < 10; ++i) KLA_SET_MASTERFILTER(i, 1000.0f, 0.0f, 1.0f, 0);
    EXPECT_EQ(KLA_EXIT(), 1);
}

} // namespace
