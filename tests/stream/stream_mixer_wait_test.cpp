// The mixer never waits for a caller: while a caller is in the middle of a life-cycle step
// (held here on purpose), buffers are still mixed, the setters still act, and a life-cycle
// call from the stream callback on the mixer's thread fails at once with 0 instead of
// waiting. Pump mode, pumped from a thread of the test.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {
const int32_t kFrames = 1152, kBufferSize = kFrames * 4;

std::atomic<int32_t> endResult{-1};
void endingCallback(void*, int32_t, int32_t) {
    endResult.store(KLA_END_MP3STREAM());
}

// Pumps `buffers` buffers on another thread; false if that did not finish within five
// seconds (the lock is then released so that the pump can return).
bool pumpedWithoutWaiting(int32_t buffers) {
    std::atomic<int32_t> done{0};
    std::thread pumper([&] {
        testPlug().pump(buffers);
        done.store(1);
    });
    for (int32_t waited = 0; done.load() == 0 && waited < 5000; ++waited) usleep(1000);
    const bool finished = done.load() == 1;
    if (!finished) klaStreamReleaseLifeCycle();
    pumper.join();
    if (!finished) klaStreamHoldLifeCycle();
    return finished;
}

TEST(StreamMixerNeverWaits, BuffersAndSettersGoOnWhileACallerHoldsTheLifeCycle) {
    const std::string mp3 = makeMp3(44100, 2, 1.0);
    ASSERT_FALSE(mp3.empty());
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMCALLBACK(endingCallback), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    // Until the ring has no room for another frame (one frame is one buffer here).
    while (klaStream.queued.load() + kBufferSize <= 3 * kBufferSize &&
           klaStream.decoding.load() == 1)
        usleep(200);
    ASSERT_GE(klaStream.queued.load(), kBufferSize);

    klaStreamHoldLifeCycle();
    testPlug().clear();
    EXPECT_TRUE(pumpedWithoutWaiting(1)) << "the mixer waited for the caller's lock";
    EXPECT_EQ(testPlug().capture(nullptr), kBufferSize);
    EXPECT_EQ(KLA_SET_STREAMVOLUME(0.5f), 1);
    EXPECT_EQ(KLA_SET_STREAMPAN(0.25f), 1);
    float volume = 0.0f;
    EXPECT_EQ(KLA_GET_STREAMVOLUME(&volume), 1);
    EXPECT_EQ(volume, 0.5f);
    int32_t ended = -1;
    std::thread([&] { ended = KLA_END_MP3STREAM(); }).join();
    EXPECT_EQ(ended, 0) << "another caller's step takes too long: give up";

    // The callback runs on the mixer's thread: its end call must not wait for the lock.
    ASSERT_EQ(KLA_ENABLE_STREAMCALLBACK(), 1);
    while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
    EXPECT_TRUE(pumpedWithoutWaiting(1)) << "the callback's end call waited";
    EXPECT_EQ(endResult.load(), 0);
    EXPECT_EQ(klaStream.created.load(), 1);
    klaStreamReleaseLifeCycle();

    // Without a holder the same call ends the stream from the callback.
    while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
    EXPECT_TRUE(pumpedWithoutWaiting(1));
    EXPECT_EQ(endResult.load(), 1);
    EXPECT_EQ(klaStream.created.load(), 0);
    EXPECT_EQ(klaStream.decoderThread.running, 0);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    EXPECT_EQ(KLA_SET_STREAMCALLBACK(nullptr), 1);
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    KLA_EXIT();
}

} // namespace
