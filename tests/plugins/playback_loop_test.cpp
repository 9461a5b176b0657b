// The plug-ins' playback thread against fake devices: devices that take everything at once,
// devices that fail, and a device that blocks until the thread is told to stop.
#include <atomic>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include "plugins/common/playback_loop.h"
#include "plugins/common/wall_pacer.h"

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 1024;
const int32_t kBuffers = 3;

std::atomic<int64_t> framesFilled;
std::atomic<int32_t> writerBlocked;

void countFill(PlugInRecord* record) {
    memset(record->buffer, 0, record->bufferSize);
    framesFilled.fetch_add(record->frames);
}

int32_t takeAll(const uint8_t*, int32_t, const std::atomic<int32_t>*) {
    return 1;
}

int32_t failAlways(const uint8_t*, int32_t, const std::atomic<int32_t>*) {
    return 0;
}

// Never finds room, and gives up only when asked to stop.
int32_t blockUntilStopped(const uint8_t*, int32_t, const std::atomic<int32_t>* stop) {
    writerBlocked.store(1);
    while (!stop->load()) {
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return 1;
}

int64_t queueUnknown() {
    return -1;
}

int64_t queueEmpty() {
    return 0;
}

struct PlayResult {
    double seconds;
    int64_t frames;
};

// Plays for about the given time on a fake device and reports how much audio was asked for.
PlayResult play(PlaybackDevice device, double seconds) {
    static PlugInRecord record;
    static PlaybackLoop loop;
    memset(&record, 0, sizeof record);
    record.rate = kRate;
    record.channels = 2;
    record.frames = kFrames;
    record.frameSize = 4;
    record.bufferSize = kFrames * 4;
    record.fillBuffer = countFill;
    framesFilled.store(0);
    EXPECT_EQ(playbackSetUp(&loop, &record, device, kFrames * kBuffers), 1);
    double begin = pacerNow();
    EXPECT_EQ(playbackStart(&loop), 1);
    timespec pause{static_cast<time_t>(seconds),
                   static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(playbackStop(&loop), 1);
    PlayResult run{pacerNow() - begin, framesFilled.load()};
    playbackTearDown(&loop);
    return run;
}

// Frames the clock allows in the given time: the time itself, the device buffer, and one
// buffer of granularity.
int64_t clockAllowance(double seconds) {
    return static_cast<int64_t>(seconds * kRate) + (kBuffers + 1) * kFrames;
}

TEST(PlaybackLoop, DeviceThatTakesEverythingIsPacedByTheClock) {
    PlayResult run = play({takeAll, queueEmpty, 0}, 1.0);
    EXPECT_LE(run.frames, clockAllowance(run.seconds));
    EXPECT_GE(run.frames, kRate / 2);
}

TEST(PlaybackLoop, DeviceThatShouldPaceItselfButDoesNotIsCaughtByTheClock) {
    PlayResult run = play({takeAll, queueUnknown, 1}, 1.0);
    EXPECT_LE(run.frames, clockAllowance(run.seconds + 2.0));
    EXPECT_GE(run.frames, 2 * kRate);
}

TEST(PlaybackLoop, FailedDeviceLeavesTheClockRunning) {
    for (int32_t pacedByDevice = 0; pacedByDevice < 2; pacedByDevice++) {
        PlayResult run = play({failAlways, queueUnknown, pacedByDevice}, 0.5);
        EXPECT_LE(run.frames, clockAllowance(run.seconds)) << "pacedByDevice " << pacedByDevice;
        EXPECT_GE(run.frames, kRate / 4) << "pacedByDevice " << pacedByDevice;
    }
}

PlaybackLoop selfStoppingLoop;
std::atomic<int32_t> fillsUntilStop;

// Stops its own loop from inside fillBuffer, as a mixer callback calling KLA_STOP would.
void fillAndStop(PlugInRecord* record) {
    countFill(record);
    if (fillsUntilStop.fetch_sub(1) == 1) playbackStop(&selfStoppingLoop);
}

int64_t awaitFramesAbove(int64_t frames) {
    double deadline = pacerNow() + 5.0;
    while (framesFilled.load() <= frames && pacerNow() < deadline) {
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    return framesFilled.load();
}

TEST(PlaybackLoop, StopFromInsideFillBufferEndsTheThreadAndAllowsARestart) {
    static PlugInRecord record;
    memset(&record, 0, sizeof record);
    record.rate = kRate;
    record.channels = 2;
    record.frames = kFrames;
    record.frameSize = 4;
    record.bufferSize = kFrames * 4;
    record.fillBuffer = fillAndStop;
    framesFilled.store(0);
    fillsUntilStop.store(3);
    ASSERT_EQ(playbackSetUp(&selfStoppingLoop, &record, {takeAll, queueEmpty, 0}, kFrames), 1);
    ASSERT_EQ(playbackStart(&selfStoppingLoop), 1);
    EXPECT_EQ(awaitFramesAbove(2 * kFrames), 3 * kFrames);
    timespec pause{0, 100000000L};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(framesFilled.load(), 3 * kFrames) << "fillBuffer called after the stop";
    // Started again from outside, the old thread is collected and a new one plays.
    ASSERT_EQ(playbackStart(&selfStoppingLoop), 1);
    EXPECT_GT(awaitFramesAbove(4 * kFrames), 4 * kFrames);
    EXPECT_EQ(playbackStop(&selfStoppingLoop), 1);
    int64_t stopped = framesFilled.load();
    playbackTearDown(&selfStoppingLoop);
    EXPECT_EQ(framesFilled.load(), stopped);
}

TEST(PlaybackLoop, StopReachesAWriteThatWaitsForRoom) {
    writerBlocked.store(0);
    PlayResult run = play({blockUntilStopped, queueUnknown, 1}, 0.2);
    EXPECT_EQ(writerBlocked.load(), 1);
    EXPECT_EQ(run.frames, kFrames);
}

} // namespace
