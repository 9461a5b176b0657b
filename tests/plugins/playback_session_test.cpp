// The plug-ins' playback thread against fake devices: devices that take everything at once,
// devices that fail, go away and come back, and devices that stop answering.
#include <atomic>
#include <pthread.h>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include "plugins/common/playback_session.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/wall_pacer.h"
#include "tests/plugins/thread_count.h"

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 1024;
const int32_t kBuffers = 3;

// What the fake device does; set by each test before it opens the device.
struct FakeDevice {
    std::atomic<int32_t> opens;
    std::atomic<int32_t> closes;
    std::atomic<int32_t> flushes;
    std::atomic<int64_t> framesWritten;
    std::atomic<int32_t> refuseOpen;     // open fails while set
    std::atomic<int32_t> failWrites;     // write fails while set
    std::atomic<int64_t> failWritesFrom; // sets failWrites once this many frames are written
    std::atomic<int32_t> blockWrites;    // write finds no room until told to stop
    std::atomic<int32_t> writerBlocked;
    std::atomic<int32_t> frozen;     // open, flush and close do not return while set
    std::atomic<int32_t> heldCalls;  // calls held up by the freeze so far
    std::atomic<int32_t> reopenRate; // the rate a second open reports; 0 = the one asked for
    std::atomic<int64_t> framesFilled;
    std::atomic<int64_t> silentFramesWritten; // in writes of zeros only (the engine's are not)
    std::atomic<int64_t> audioRefused;        // frames of the engine's audio offered while failing
};

FakeDevice fake;
int32_t deviceHandle; // what open hands out

void pause(double seconds) {
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    nanosleep(&wait, nullptr);
}

// Waits up to five seconds for the condition; false when it does not come.
template <typename Condition> bool await(Condition condition) {
    double deadline = pacerNow() + 5.0;
    while (!condition()) {
        if (pacerNow() > deadline) return false;
        pause(0.001);
    }
    return true;
}

void holdWhileFrozen() {
    if (!fake.frozen.load()) return;
    fake.heldCalls.fetch_add(1);
    while (fake.frozen.load()) pause(0.001);
}

void* fakeOpen(PlugInRecord* record, int32_t* bufferFrames) {
    holdWhileFrozen();
    if (fake.refuseOpen.load()) {
        plugErrorSet("fake: not there");
        return nullptr;
    }
    if (fake.opens.fetch_add(1) > 0 && fake.reopenRate.load()) {
        record->rate = fake.reopenRate.load();
    }
    *bufferFrames = record->frames * kBuffers;
    return &deviceHandle;
}

void fakeClose(void*) {
    holdWhileFrozen();
    fake.closes.fetch_add(1);
}

void fakeFlush(void*) {
    holdWhileFrozen();
    fake.flushes.fetch_add(1);
}

bool allZero(const uint8_t* data, int32_t bytes) {
    for (int32_t i = 0; i < bytes; i++) {
        if (data[i] != 0) return false;
    }
    return true;
}

int32_t fakeWrite(void*, const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop) {
    int64_t failFrom = fake.failWritesFrom.load();
    if (failFrom > 0 && fake.framesWritten.load() >= failFrom) {
        fake.failWritesFrom.store(0);
        fake.failWrites.store(1);
    }
    const bool silent = allZero(data, bytes);
    if (fake.failWrites.load()) {
        // Counted before it is refused: what a failing device is offered is lost.
        if (!silent) fake.audioRefused.fetch_add(bytes / 4);
        plugErrorSet("fake: gone");
        return 0;
    }
    if (fake.blockWrites.load()) {
        fake.writerBlocked.store(1);
        while (!stop->load()) pause(0.001);
        return 1;
    }
    fake.framesWritten.fetch_add(bytes / 4);
    if (silent) fake.silentFramesWritten.fetch_add(bytes / 4);
    return 1;
}

int64_t queueUnknown(void*) {
    return -1;
}

int64_t queueEmpty(void*) {
    return 0;
}

int32_t present() {
    return 1;
}

const char* fakeName() {
    return "fake";
}

// Paced by the wall clock, and a device that claims to pace itself but takes everything.
const OutputBackend clockedDevice = {"fake",    fakeName, "fake: not open", present,   fakeOpen,
                                     fakeClose, nullptr,  fakeFlush,        fakeWrite, queueEmpty,
                                     0,         nullptr,  nullptr,          nullptr,   nullptr};
const OutputBackend selfPacedDevice = {
    "fake",    fakeName, "fake: not open", present,   fakeOpen,
    fakeClose, nullptr,  fakeFlush,        fakeWrite, queueUnknown,
    1,         nullptr,  nullptr,          nullptr,   nullptr};

PlugInRecord record;

void* doNothing(void*) {
    return nullptr;
}

// The threads of this process. Sanitizer runtimes start a helper thread of their own along
// with the first thread, so one is started before the first count.
int32_t threadsNow() {
    static bool warmedUp;
    if (!warmedUp) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, doNothing, nullptr) == 0) {
            pthread_join(thread, nullptr);
        }
        warmedUp = true;
    }
    return countThreads();
}

void countFill(PlugInRecord* filled) {
    memset(filled->buffer, 1, filled->bufferSize);
    fake.framesFilled.fetch_add(filled->frames);
}

void resetFake() {
    fake.opens.store(0);
    fake.closes.store(0);
    fake.flushes.store(0);
    fake.framesWritten.store(0);
    fake.refuseOpen.store(0);
    fake.failWrites.store(0);
    fake.failWritesFrom.store(0);
    fake.blockWrites.store(0);
    fake.writerBlocked.store(0);
    fake.frozen.store(0);
    fake.heldCalls.store(0);
    fake.reopenRate.store(0);
    fake.framesFilled.store(0);
    fake.silentFramesWritten.store(0);
    fake.audioRefused.store(0);
    plugErrorClear();
}

PlaybackSession* openSession(const OutputBackend* backend, KLA_FILLBUFFER fill = countFill) {
    memset(&record, 0, sizeof record);
    record.rate = kRate;
    record.bits = 16;
    record.channels = 2;
    record.frames = kFrames;
    record.buffers = kBuffers;
    record.fillBuffer = fill;
    return sessionOpen(backend, &record);
}

// Opens the fake device afresh and plays until it has taken the given frames; null when it
// does not open or play.
PlaybackSession* startPlaying(const OutputBackend* backend, int64_t frames) {
    resetFake();
    PlaybackSession* session = openSession(backend);
    if (!session) return nullptr;
    sessionStart(session);
    if (!await([&] { return fake.framesWritten.load() >= frames; })) {
        sessionClose(session);
        return nullptr;
    }
    return session;
}

struct PlayResult {
    double seconds;
    int64_t frames;
};

// Plays for about the given time and reports how much audio was asked for.
PlayResult play(const OutputBackend* backend, double seconds) {
    resetFake();
    PlaybackSession* session = openSession(backend);
    EXPECT_NE(session, nullptr);
    if (!session) return {0.0, 0};
    double begin = pacerNow();
    EXPECT_EQ(sessionStart(session), 1);
    pause(seconds);
    EXPECT_EQ(sessionStop(session), 1);
    PlayResult run{pacerNow() - begin, fake.framesFilled.load()};
    sessionClose(session);
    EXPECT_EQ(fake.framesFilled.load(), run.frames) << "fillBuffer called after the stop";
    return run;
}

// Frames the clock allows in the given time: the time itself, the device buffer, and one
// buffer of granularity.
int64_t clockAllowance(double seconds) {
    return static_cast<int64_t>(seconds * kRate) + (kBuffers + 1) * kFrames;
}

TEST(PlaybackSession, OpenAdjustsTheRecordAndCloseLeavesNoThread) {
    resetFake();
    int32_t threadsBefore = threadsNow();
    PlaybackSession* session = openSession(&clockedDevice);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(record.frameSize, 4);
    EXPECT_EQ(record.bufferSize, kFrames * 4);
    EXPECT_EQ(record.isSigned, 1);
    sessionClose(session);
    EXPECT_EQ(fake.opens.load(), 1);
    EXPECT_EQ(fake.closes.load(), 1);
    EXPECT_EQ(countThreads(), threadsBefore);
}

TEST(PlaybackSession, FailedOpenReportsTheDevicesReason) {
    resetFake();
    fake.refuseOpen.store(1);
    EXPECT_EQ(openSession(&clockedDevice), nullptr);
    EXPECT_STREQ(plugErrorRead(), "fake: not there");
}

TEST(PlaybackSession, DeviceThatTakesEverythingIsPacedByTheClock) {
    PlayResult run = play(&clockedDevice, 1.0);
    EXPECT_LE(run.frames, clockAllowance(run.seconds));
    EXPECT_GE(run.frames, kRate / 2);
}

TEST(PlaybackSession, DeviceThatShouldPaceItselfButDoesNotIsCaughtByTheClock) {
    PlayResult run = play(&selfPacedDevice, 1.0);
    EXPECT_LE(run.frames, clockAllowance(run.seconds + 2.0));
    EXPECT_GE(run.frames, 2 * kRate);
}

TEST(PlaybackSession, StopFlushesTheDeviceEvenWhenStartedAgainAtOnce) {
    PlaybackSession* session = startPlaying(&clockedDevice, 1);
    ASSERT_NE(session, nullptr);
    sessionStop(session);
    sessionStart(session);
    EXPECT_TRUE(await([] { return fake.flushes.load() == 1; }));
    int64_t written = fake.framesWritten.load();
    EXPECT_TRUE(await([&] { return fake.framesWritten.load() > written; }));
    sessionClose(session);
}

// The device fails while playing and is refused for a while: the clock keeps the engine's
// time, the device is looked for now and then, and playing resumes on it when it is back.
// The device that paces itself but takes everything is lost a second and a half ahead of the
// clock, before it is caught: that audio is gone with it, and the clock runs on at once.
TEST(PlaybackSession, LostDeviceIsOpenedAgainWhileTheClockRuns) {
    struct Loss {
        const OutputBackend* backend;
        int64_t lostAtFrame;
    };
    for (const Loss& loss :
         {Loss{&clockedDevice, kRate / 10}, Loss{&selfPacedDevice, kRate * 3 / 2}}) {
        SCOPED_TRACE(loss.backend == &clockedDevice ? "clocked device" : "self-paced device");
        resetFake();
        fake.failWritesFrom.store(loss.lostAtFrame);
        PlaybackSession* session = openSession(loss.backend);
        ASSERT_NE(session, nullptr);
        fake.refuseOpen.store(1);
        sessionStart(session);
        ASSERT_TRUE(await([] { return fake.closes.load() == 1; })) << "the lost device is closed";
        int64_t filledAtLoss = fake.framesFilled.load();
        double lossTime = pacerNow();
        pause(1.2);
        double outage = pacerNow() - lossTime;
        int64_t filledInOutage = fake.framesFilled.load() - filledAtLoss;
        EXPECT_GE(filledInOutage, static_cast<int64_t>(outage * kRate * 0.5))
            << "the clock runs on";
        EXPECT_LE(filledInOutage, clockAllowance(outage)) << "but not faster than real time";
        EXPECT_EQ(fake.opens.load(), 1) << "no open gets through while refused";
        fake.failWrites.store(0);
        int64_t writtenBefore = fake.framesWritten.load();
        fake.refuseOpen.store(0);
        ASSERT_TRUE(await([] { return fake.opens.load() == 2; })) << "the device is found again";
        EXPECT_TRUE(await([&] { return fake.framesWritten.load() > writtenBefore + kRate / 10; }))
            << "playing resumes on it";
        sessionStop(session);
        sessionClose(session);
        EXPECT_EQ(fake.closes.load(), 2);
        EXPECT_EQ(fake.opens.load(), 2);
    }
}

TEST(PlaybackSession, LostDeviceIsLookedForAtAModestRate) {
    PlaybackSession* session = startPlaying(&clockedDevice, 1);
    ASSERT_NE(session, nullptr);
    // Opens succeed but every write fails: each retry opens and closes once.
    fake.failWrites.store(1);
    ASSERT_TRUE(await([] { return fake.closes.load() >= 1; }));
    pause(1.6);
    int32_t retries = fake.opens.load() - 1;
    EXPECT_GE(retries, 2);
    EXPECT_LE(retries, 5);
    sessionClose(session);
}

// A device that opens but fails every write is opened again and again: that must not run the
// engine's clock fast, nor cost the engine's audio, since each device opened again is tried
// with silence first. Once it takes writes again, it first gets a device buffer of silence,
// so it starts with its cushion instead of running dry right after the start.
TEST(PlaybackSession, DeviceOpenedAgainKeepsTheClockAndStartsWithSilence) {
    PlaybackSession* session = startPlaying(&clockedDevice, kRate / 10);
    ASSERT_NE(session, nullptr);
    fake.failWrites.store(1);
    ASSERT_TRUE(await([] { return fake.closes.load() >= 1; }));
    int64_t filledAtLoss = fake.framesFilled.load();
    double lossTime = pacerNow();
    pause(1.6);
    double outage = pacerNow() - lossTime;
    int64_t filledInOutage = fake.framesFilled.load() - filledAtLoss;
    EXPECT_GE(fake.opens.load(), 3) << "the device is opened again meanwhile";
    EXPECT_LE(filledInOutage, clockAllowance(outage)) << "the clock keeps real time";
    EXPECT_EQ(fake.audioRefused.load(), kFrames)
        << "of the engine's audio, only the buffer that found the device gone was offered to it";
    int64_t writtenBefore = fake.framesWritten.load();
    fake.failWrites.store(0);
    ASSERT_TRUE(await([&] {
        return fake.framesWritten.load() > writtenBefore + kFrames * kBuffers + kRate / 10;
    })) << "playing resumes";
    EXPECT_GE(fake.silentFramesWritten.load(), kFrames * kBuffers)
        << "a device buffer of silence came first";
    sessionClose(session);
}

TEST(PlaybackSession, DeviceThatComesBackInAnotherFormatIsNotUsed) {
    PlaybackSession* session = startPlaying(&clockedDevice, 1);
    ASSERT_NE(session, nullptr);
    fake.reopenRate.store(48000);
    fake.failWrites.store(1);
    ASSERT_TRUE(await([] { return fake.opens.load() >= 2 && fake.closes.load() >= 2; }));
    fake.failWrites.store(0);
    int64_t written = fake.framesWritten.load();
    pause(0.3);
    EXPECT_EQ(fake.framesWritten.load(), written) << "nothing went to the other format";
    EXPECT_NE(strstr(plugErrorRead(), "another format"), nullptr) << plugErrorRead();
    sessionClose(session);
}

PlaybackSession* selfStoppingSession;
std::atomic<int32_t> fillsUntilStop;

// Stops its own session from inside fillBuffer, as a mixer callback calling KLA_STOP would.
void fillAndStop(PlugInRecord* filled) {
    countFill(filled);
    if (fillsUntilStop.fetch_sub(1) == 1) sessionStop(selfStoppingSession);
}

TEST(PlaybackSession, StopFromInsideFillBufferEndsFillingAndAllowsARestart) {
    resetFake();
    fillsUntilStop.store(3);
    selfStoppingSession = openSession(&clockedDevice, fillAndStop);
    ASSERT_NE(selfStoppingSession, nullptr);
    sessionStart(selfStoppingSession);
    EXPECT_TRUE(await([] { return fake.framesFilled.load() >= 3 * kFrames; }));
    pause(0.1);
    EXPECT_EQ(fake.framesFilled.load(), 3 * kFrames) << "fillBuffer called after the stop";
    sessionStart(selfStoppingSession);
    EXPECT_TRUE(await([] { return fake.framesFilled.load() > 4 * kFrames; }));
    sessionStop(selfStoppingSession);
    int64_t stopped = fake.framesFilled.load();
    sessionClose(selfStoppingSession);
    EXPECT_EQ(fake.framesFilled.load(), stopped);
}

std::atomic<int32_t> closedFromInside;

// Closes its own session from inside fillBuffer, as a mixer callback calling KLA_EXIT would.
void fillAndClose(PlugInRecord* filled) {
    countFill(filled);
    if (!closedFromInside.exchange(1)) sessionClose(selfStoppingSession);
}

TEST(PlaybackSession, CloseFromInsideFillBufferEndsTheThreadLater) {
    resetFake();
    closedFromInside.store(0);
    int32_t threadsBefore = threadsNow();
    selfStoppingSession = openSession(&clockedDevice, fillAndClose);
    ASSERT_NE(selfStoppingSession, nullptr);
    sessionStart(selfStoppingSession);
    EXPECT_TRUE(await([] { return fake.closes.load() == 1; }));
    EXPECT_TRUE(await([&] { return countThreads() == threadsBefore; }));
    EXPECT_EQ(fake.framesFilled.load(), kFrames);
    EXPECT_EQ(fake.framesWritten.load(), 0) << "the buffer went to a closed device";
}

TEST(PlaybackSession, StopReachesAWriteThatWaitsForRoom) {
    resetFake();
    fake.blockWrites.store(1);
    PlaybackSession* session = openSession(&selfPacedDevice);
    ASSERT_NE(session, nullptr);
    sessionStart(session);
    ASSERT_TRUE(await([] { return fake.writerBlocked.load() == 1; }));
    double begin = pacerNow();
    sessionStop(session);
    sessionClose(session);
    EXPECT_LT(pacerNow() - begin, 1.0);
    EXPECT_EQ(fake.framesFilled.load(), kFrames);
}

// A device that stops answering while playing (a frozen sound server): flushing and closing
// it never return. Stop and close must, and the thread finishes once the device answers.
TEST(PlaybackSession, FrozenDeviceHoldsUpNeitherStopNorClose) {
    resetFake();
    int32_t threadsBefore = threadsNow();
    fake.blockWrites.store(1);
    PlaybackSession* session = openSession(&selfPacedDevice);
    ASSERT_NE(session, nullptr);
    sessionStart(session);
    ASSERT_TRUE(await([] { return fake.writerBlocked.load() == 1; }));
    fake.frozen.store(1);
    double begin = pacerNow();
    EXPECT_EQ(sessionStop(session), 1);
    EXPECT_TRUE(await([] { return fake.heldCalls.load() == 1; })) << "the flush is held up";
    EXPECT_EQ(sessionStart(session), 1);
    EXPECT_EQ(sessionStop(session), 1);
    sessionClose(session);
    double seconds = pacerNow() - begin;
    EXPECT_LT(seconds, 1.0);
    int64_t filled = fake.framesFilled.load();
    fake.frozen.store(0);
    EXPECT_TRUE(await([] { return fake.closes.load() == 1; })) << "closed once it answers";
    EXPECT_TRUE(await([&] { return countThreads() == threadsBefore; }));
    EXPECT_EQ(fake.framesFilled.load(), filled) << "fillBuffer called after the close";
}

TEST(PlaybackSession, DeviceThatNeverOpensIsGivenUp) {
    resetFake();
    int32_t threadsBefore = threadsNow();
    fake.frozen.store(1);
    double begin = pacerNow();
    EXPECT_EQ(openSession(&clockedDevice), nullptr);
    EXPECT_LT(pacerNow() - begin, 5.0);
    EXPECT_NE(strstr(plugErrorRead(), "did not open"), nullptr) << plugErrorRead();
    fake.frozen.store(0);
    // Opened late, the device is closed again at once.
    EXPECT_TRUE(await([] { return fake.closes.load() == 1; }));
    EXPECT_TRUE(await([&] { return countThreads() == threadsBefore; }));
}

} // namespace
