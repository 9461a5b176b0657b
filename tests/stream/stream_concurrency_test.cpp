// Streams created, played, changed and ended while the test plug-in's real-time thread runs
// the mixer: ended in the middle, played out to their own retirement, and cut off by
// KLA_EXIT. Run under ThreadSanitizer in CI.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace {
const int32_t kFrames = 1152; // one 44,100 Hz MP3 frame per device buffer

std::atomic<int32_t> callbackCalls{0};
void countingCallback(void* buffer, int32_t channels, int32_t frames) {
    // Touch the samples the way a user callback would.
    int16_t* samples = static_cast<int16_t*>(buffer);
    samples[0] = samples[channels * frames - 1];
    callbackCalls.fetch_add(1);
}

// Waits for the mixer to run `count` more buffers.
void letBuffersPass(int32_t count) {
    const int64_t target = testPlug().buffers() + count;
    ASSERT_EQ(testPlug().waitBuffers(target, 5000), 1) << "the real-time mixer stalled";
}

// Waits until the stream has retired; false after the time-out.
bool awaitRetirement(int32_t timeoutMs) {
    for (int32_t waited = 0; klaStream.created.load() == 1; ++waited) {
        if (waited >= timeoutMs) return false;
        usleep(1000);
    }
    return true;
}

TEST(StreamConcurrency, CreatePlayAndEndWhileTheMixerRuns) {
    const std::string longMp3 = makeMp3(44100, 2, 3.0);
    const std::string shortMp3 = makeMp3(32000, 2, 0.4);
    ASSERT_FALSE(longMp3.empty());
    ASSERT_FALSE(shortMp3.empty());
    ASSERT_EQ(openStreamEngine(true, 44100, 2, kFrames), 1);

    // Ended in the middle, with volume, pan and callback changing while it plays.
    for (int32_t round = 0; round < 4; ++round) {
        ASSERT_EQ(KLA_CREATE_MP3STREAM(longMp3.c_str()), 1);
        if (round == 0) {
            ASSERT_EQ(KLA_SET_STREAMCALLBACK(countingCallback), 1);
            ASSERT_EQ(KLA_ENABLE_STREAMCALLBACK(), 1);
        }
        ASSERT_EQ(KLA_PLAY_MP3STREAM(0.8f, -0.3f), 1);
        for (int32_t step = 0; step < 3; ++step) {
            letBuffersPass(1 + round);
            KLA_SET_STREAMVOLUME(0.5f + 0.25f * step);
            KLA_SET_STREAMPAN(step - 1.0f);
            void* buffer;
            int32_t channels, frames;
            KLA_GET_STREAMBUFFER(&buffer, &channels, &frames);
        }
        ASSERT_EQ(KLA_END_MP3STREAM(), 1);
        EXPECT_EQ(klaStream.created.load(), 0);
    }
    EXPECT_GT(callbackCalls.load(), 0);

    // Played to the end: the mixer retires it without any call.
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    EXPECT_TRUE(awaitRetirement(20000));
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);

    // Played again right after ending, then cut off by KLA_EXIT.
    ASSERT_EQ(KLA_CREATE_MP3STREAM(longMp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.5f), 1);
    EXPECT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.5f), 0) << "playing a playing stream ends it";
    ASSERT_EQ(KLA_CREATE_MP3STREAM(longMp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.5f), 1);
    letBuffersPass(3);
    EXPECT_EQ(KLA_EXIT(), 1);
    EXPECT_EQ(klaStream.created.load(), 0);
    EXPECT_EQ(klaStream.ring, nullptr);
    EXPECT_EQ(klaStream.decoderThread.running, 0);

    // The engine comes back and streams again on new buffers.
    ASSERT_EQ(openStreamEngine(true, 44100, 2, kFrames), 1);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(longMp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    letBuffersPass(2);
    EXPECT_EQ(KLA_EXIT(), 1);
}

} // namespace
