// Master filters rewritten, enabled and disabled from the caller's thread while the test
// plug-in's real-time thread runs them in the mixer; the pitch shifter called from two
// threads at once. Run under ThreadSanitizer and AddressSanitizer in CI.
#include "sound/dsp/master_filter_handover.h"
#include "sound/kla.h"
#include "tests/stream/stream_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(MasterFilterConcurrency, SettersRaceTheRealTimeMixerSafely) {
    ASSERT_EQ(openStreamEngine(true, 44100, 2, 512), 1);
    int32_t wave = -1;
    void* data = nullptr;
    ASSERT_EQ(KLA_CREATE_WAVE(44100, &wave, &data), 1);
    int16_t* s = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < 2 * 44100; ++i)
        s[i] = static_cast<int16_t>(9000.0 * std::sin(0.07 * i));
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

TEST(MasterFilterConcurrency, MixerRunsOnWhileACallerHoldsTheSettings) {
    ASSERT_EQ(openStreamEngine(true, 44100, 2, 512), 1);
    ASSERT_EQ(KLA_SET_MASTERFILTER(0, 1000.0f, 6.0f, 1.0f, 1), 1);
    {
        // A caller stopped (descheduled, or stuck) in the middle of handing over settings.
        std::lock_guard<std::mutex> stalled(klaMasterFilterWriters);
        const int64_t next = testPlug().buffers() + 20;
        EXPECT_EQ(testPlug().waitBuffers(next, 5000), 1) << "the mixer waited for a caller";
    }
    KLA_SET_MASTERFILTER(0, 1000.0f, 0.0f, 1.0f, 0);
    EXPECT_EQ(KLA_EXIT(), 1);
}

TEST(PitchShiftConcurrency, TwoCallersTakeTurns) {
    ASSERT_EQ(openStreamEngine(false, 44100, 2, 512), 1);
    // Odd call lengths, so that the two threads' frames fall at different points of a step.
    auto caller = [](int32_t frames, float pitch, int32_t* loudest) {
        std::vector<int16_t> in(2 * frames), out(in.size());
        for (int32_t i = 0; i < 2 * frames; ++i)
            in[i] = static_cast<int16_t>(6000.0 * std::sin(0.031 * i));
        for (int32_t call = 0; call < 150; ++call) {
            KLA_PITCHSHIFT(out.data(), in.data(), pitch, frames);
            for (int16_t v : out) *loudest = std::max(*loudest, std::abs(static_cast<int32_t>(v)));
        }
    };
    int32_t loudestA = 0, loudestB = 0;
    std::thread a(caller, 701, 1.5f, &loudestA);
    std::thread b(caller, 333, 0.75f, &loudestB);
    a.join();
    b.join();
    // Both got a shifted signal, and nothing was written outside the queues (ASan).
    EXPECT_GT(loudestA, 0);
    EXPECT_GT(loudestB, 0);
    EXPECT_EQ(KLA_EXIT(), 1);
}

} // namespace
