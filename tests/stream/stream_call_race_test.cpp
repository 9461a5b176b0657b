// Two caller threads drive the stream's life cycle on the same file at once while the
// real-time mixer runs. Afterwards one clean stream must play to its end exactly, and no
// decoder thread or file descriptor may be left behind. Run under ASan and TSan as well.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <stdio.h>
#include <thread>
#include <unistd.h>

namespace {
const int32_t kFrames = 1152;
const int32_t kBufferSamples = kFrames * 2;

int32_t countEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int32_t count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

struct CallCounts {
    std::atomic<int32_t> created{0}, played{0}, ended{0};
};

void loopLifeCycle(const std::string& path, const std::atomic<int32_t>* stop, CallCounts* counts) {
    while (stop->load() == 0) {
        if (KLA_CREATE_MP3STREAM(path.c_str()) == 1) counts->created.fetch_add(1);
        if (KLA_PLAY_MP3STREAM(1.0f, 0.0f) == 1) counts->played.fetch_add(1);
        if (KLA_END_MP3STREAM() == 1) counts->ended.fetch_add(1);
    }
}

// Creates streams of any format (looping twice), plays and ends them, until stopped.
void loopAnyFormat(const std::string& path, const std::atomic<int32_t>* stop, CallCounts* counts) {
    while (stop->load() == 0) {
        if (KLA_CREATE_STREAM(path.c_str()) == 1) counts->created.fetch_add(1);
        KLA_SET_STREAMLOOPS(2);
        if (KLA_PLAY_MP3STREAM(1.0f, 0.0f) == 1) counts->played.fetch_add(1);
        if (KLA_END_MP3STREAM() == 1) counts->ended.fetch_add(1);
    }
}

typedef void (*CallLoop)(const std::string& path, const std::atomic<int32_t>* stop,
                         CallCounts* counts);

// Runs `loop` on two threads at once, one on each file, for about three seconds of the
// real-time mixer's pace, and prints what succeeded.
void raceTwoThreads(CallLoop loop, const std::string& firstPath, const std::string& secondPath,
                    CallCounts counts[2]) {
    std::atomic<int32_t> stop{0};
    std::thread first(loop, firstPath, &stop, &counts[0]);
    std::thread second(loop, secondPath, &stop, &counts[1]);
    const int64_t target = testPlug().buffers() + 3 * 44100 / kFrames;
    EXPECT_EQ(testPlug().waitBuffers(target, 60000), 1) << "the real-time mixer stalled";
    stop.store(1);
    first.join();
    second.join();
    for (int32_t i = 0; i < 2; ++i)
        printf("calls that succeeded: %d created, %d played, %d ended\n", counts[i].created.load(),
               counts[i].played.load(), counts[i].ended.load());
}

// The buffers of samples that are not all silent, in order. The real-time mixer plays a
// silent buffer whenever the decoder has not kept up, so only these can be compared.
std::vector<std::vector<int16_t>> soundingBuffers(const std::vector<int16_t>& samples) {
    std::vector<std::vector<int16_t>> buffers;
    for (size_t at = 0; at + kBufferSamples <= samples.size(); at += kBufferSamples) {
        std::vector<int16_t> buffer(samples.begin() + at, samples.begin() + at + kBufferSamples);
        for (int16_t v : buffer)
            if (v != 0) {
                buffers.push_back(buffer);
                break;
            }
    }
    return buffers;
}

bool awaitRetirement(int32_t timeoutMs) {
    for (int32_t waited = 0; klaStream.created.load() == 1; ++waited) {
        if (waited >= timeoutMs) return false;
        usleep(1000);
    }
    return true;
}

TEST(StreamCallRace, TwoThreadsCreatePlayAndEndThenACleanStreamPlaysExactly) {
    const std::string mp3 = makeMp3(44100, 2, 0.8);
    ASSERT_FALSE(mp3.empty()) << "sox or lame failed";
    ASSERT_EQ(openStreamEngine(true, 44100, 2, kFrames), 1);
    MHZ(); // lets the engine's processor measurement thread finish first
    const int32_t threadsBefore = countEntries("/proc/self/task");
    const int32_t descriptorsBefore = countEntries("/proc/self/fd");

    CallCounts counts[2];
    raceTwoThreads(loopLifeCycle, mp3, mp3, counts);
    for (const CallCounts& c : counts) {
        EXPECT_GT(c.created.load(), 0);
        EXPECT_GT(c.played.load(), 0);
        EXPECT_GT(c.ended.load(), 0);
    }
    ASSERT_EQ(KLA_END_MP3STREAM(), 1);

    // One clean stream, played to its own retirement.
    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMCALLBACK(nullptr), 1); // one set by an earlier test carries over
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    ASSERT_TRUE(awaitRetirement(30000)) << "the clean stream did not retire";
    ASSERT_EQ(KLA_END_MP3STREAM(), 1);
    const auto captured = soundingBuffers(copyCapturedSamples());
    const auto expected = soundingBuffers(referenceStream(mp3, {44100, 2, kBufferSamples * 2}));
    ASSERT_GT(expected.size(), 20u);
    ASSERT_EQ(captured.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(captured[i] == expected[i]) << i;

    EXPECT_EQ(klaStream.decoderThread.running, 0);
    EXPECT_LE(countEntries("/proc/self/task"), threadsBefore) << "a thread was left behind";
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptorsBefore) << "a descriptor was left open";
    EXPECT_EQ(KLA_EXIT(), 1);
}

} // namespace

namespace {

TEST(StreamCallRace, TwoThreadsStreamDifferentFormatsThenNothingIsLeftBehind) {
    const std::string mp3 = makeToneFile("mp3", 44100, 2, 0.5);
    const std::string ogg = makeToneFile("ogg", 44100, 2, 0.5);
    const std::string flac = makeToneFile("flac", 48000, 2, 0.5);
    const std::string opus = makeToneFile("opus", 44100, 2, 0.5);
    ASSERT_FALSE(mp3.empty() || ogg.empty() || flac.empty() || opus.empty()) << "an encoder failed";
    ASSERT_EQ(openStreamEngine(true, 44100, 2, kFrames), 1);
    MHZ();
    const int32_t threadsBefore = countEntries("/proc/self/task");
    const int32_t descriptorsBefore = countEntries("/proc/self/fd");

    CallCounts counts[2];
    raceTwoThreads(loopAnyFormat, mp3, flac, counts);
    for (const CallCounts& c : counts) {
        EXPECT_GT(c.created.load(), 0);
        EXPECT_GT(c.played.load(), 0);
    }
    ASSERT_EQ(KLA_END_MP3STREAM(), 1);

    // A last stream of each format plays to its end by itself.
    for (const std::string* path : {&mp3, &ogg, &flac, &opus}) {
        ASSERT_EQ(KLA_CREATE_STREAM(path->c_str()), 1);
        ASSERT_EQ(KLA_SET_STREAMLOOPS(2), 1);
        ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
        ASSERT_TRUE(awaitRetirement(30000)) << "the stream did not retire: " << *path;
    }
    ASSERT_EQ(KLA_END_MP3STREAM(), 1);
    EXPECT_EQ(klaStream.decoderThread.running, 0);
    EXPECT_LE(countEntries("/proc/self/task"), threadsBefore) << "a thread was left behind";
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptorsBefore) << "a descriptor was left open";
    EXPECT_EQ(KLA_EXIT(), 1);
}

} // namespace
