// The stream functions' rules: life cycle, clamped settings, callbacks carried over, damaged
// files, and a device buffer too small for a frame. Pump mode.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <math.h>
#include <fstream>
#include <unistd.h>

namespace {
const int32_t kFrames = 2048, kBufferSize = kFrames * 4;

class StreamApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
        testPlug().clear();
    }
    void TearDown() override { KLA_EXIT(); }

    static const std::string& shortMp3() {
        static const std::string path = makeMp3(44100, 2, 0.5);
        return path;
    }
};

// Waits for the decoder to fill the ring (or end).
void waitForRingOrEnd() {
    while (klaStream.decoding.load() == 1 && klaStream.queued.load() < 3 * kBufferSize - 4608)
        usleep(200);
}

std::string writeFile(const char* name, const std::vector<char>& bytes) {
    const std::string path = fixtureFolder() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(StreamWithoutEngine, CreateFailsBeforeInit) {
    KLA_EXIT();
    EXPECT_EQ(KLA_CREATE_MP3STREAM("/dev/null"), 0);
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    EXPECT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 0);
    EXPECT_EQ(KLA_END_STREAM(), 1);
    EXPECT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 0);
}

// The documented names and the older MP3 names of play and end: both pairs follow the same
// rules.
struct LifeCycleNames {
    const char* name;
    int32_t (*play)(float volume, float pan);
    int32_t (*end)(void);
};

void PrintTo(const LifeCycleNames& names, std::ostream* os) {
    *os << names.name;
}

class StreamLifeCycle : public StreamApi, public ::testing::WithParamInterface<LifeCycleNames> {};

TEST_P(StreamLifeCycle, Rules) {
    const auto play = GetParam().play;
    const auto end = GetParam().end;
    ASSERT_FALSE(shortMp3().empty());
    EXPECT_EQ(play(1.0f, 0.0f), 0) << "no stream yet";
    EXPECT_EQ(KLA_CREATE_MP3STREAM("/nonexistent/file.mp3"), 0);
    EXPECT_EQ(KLA_CREATE_MP3STREAM(nullptr), 0);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    EXPECT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 0) << "a stream exists";

    // A created stream waits for its play call, however many buffers pass.
    testPlug().pump(5);
    EXPECT_EQ(klaStream.created.load(), 1);
    ASSERT_EQ(play(1.0f, 0.0f), 1);
    waitForRingOrEnd();
    testPlug().pump(1);
    EXPECT_EQ(KLA_GET_PLAYINGSTREAMS(), 1);

    // Playing a playing stream ends it.
    EXPECT_EQ(play(1.0f, 0.0f), 0);
    EXPECT_EQ(klaStream.created.load(), 0);
    EXPECT_EQ(end(), 1);
    testPlug().pump(1); // its fade-out (gain ramps) is heard in the next buffer

    // Ending in the middle, then a new stream on the same buffers.
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    ASSERT_EQ(play(1.0f, 0.0f), 1);
    waitForRingOrEnd();
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(klaStream.created.load(), 0);
    EXPECT_EQ(klaStream.decoderThread.running, 0) << "the decoder was joined";
    testPlug().clear();
    testPlug().pump(2);
    for (int16_t v : capturedSamples()) ASSERT_EQ(v, 0) << "an ended stream plays nothing";

    // A never-played stream ends too.
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    EXPECT_EQ(end(), 1);
    EXPECT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StreamLifeCycle,
    ::testing::Values(LifeCycleNames{"PlayStreamEndStream", KLA_PLAY_STREAM, KLA_END_STREAM},
                      LifeCycleNames{"PlayMp3StreamEndMp3Stream", KLA_PLAY_MP3STREAM,
                                     KLA_END_MP3STREAM}),
    [](const ::testing::TestParamInfo<LifeCycleNames>& info) { return info.param.name; });

TEST_F(StreamApi, SettingsAreClampedAndNeedAStream) {
    float value = 0.0f;
    EXPECT_EQ(KLA_SET_STREAMVOLUME(1.0f), 0);
    EXPECT_EQ(KLA_SET_STREAMPAN(0.0f), 0);
    EXPECT_EQ(KLA_GET_STREAMVOLUME(&value), 0);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    EXPECT_EQ(KLA_GET_STREAMVOLUME(nullptr), 0);
    EXPECT_EQ(KLA_GET_STREAMPAN(nullptr), 0);

    const struct {
        float in, stored;
    } volumes[] = {{3.0f, 2.0f}, {0.00005f, 0.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {NAN, 0.0f}};
    for (const auto& v : volumes) {
        EXPECT_EQ(KLA_SET_STREAMVOLUME(v.in), 1);
        ASSERT_EQ(KLA_GET_STREAMVOLUME(&value), 1);
        EXPECT_EQ(value, v.stored) << "volume " << v.in;
    }
    const struct {
        float in, stored, left, right;
    } pans[] = {{0.5f, 0.5f, 0.5f, 1.0f},
                {-1.5f, -1.0f, 1.0f, 0.0f},
                {0.0f, 0.0f, 1.0f, 1.0f},
                {2.0f, 1.0f, 0.0f, 1.0f}};
    for (const auto& p : pans) {
        EXPECT_EQ(KLA_SET_STREAMPAN(p.in), 1);
        ASSERT_EQ(KLA_GET_STREAMPAN(&value), 1);
        EXPECT_EQ(value, p.stored) << "pan " << p.in;
        // The mixer derives both gains from the stored pan.
        float left = 9, right = 9;
        klaPanGains(klaStream.voice.pan.load(), &left, &right);
        EXPECT_EQ(left, p.left) << "pan " << p.in;
        EXPECT_EQ(right, p.right) << "pan " << p.in;
    }

    void* buffer = nullptr;
    int32_t channels = 0, frames = 0;
    EXPECT_EQ(KLA_GET_STREAMBUFFER(nullptr, &channels, &frames), 0);
    ASSERT_EQ(KLA_GET_STREAMBUFFER(&buffer, &channels, &frames), 1);
    EXPECT_EQ(buffer, static_cast<void*>(klaStream.ring));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(frames, kFrames);
}

std::atomic<int32_t> callbackCalls{0};
std::atomic<int32_t> callbackFrames{0};
void countingCallback(void* buffer, int32_t channels, int32_t frames) {
    EXPECT_EQ(buffer, static_cast<void*>(klaStream.streamBuffer));
    EXPECT_EQ(channels, 2);
    callbackFrames = frames;
    ++callbackCalls;
}

TEST_F(StreamApi, CallbackCarriesOverAndSeesSilentBuffersAtTheNormalPace) {
    EXPECT_EQ(KLA_SET_STREAMCALLBACK(countingCallback), 0) << "no stream";
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    EXPECT_EQ(KLA_ENABLE_STREAMCALLBACK(), 0) << "no callback set";
    ASSERT_EQ(KLA_SET_STREAMCALLBACK(countingCallback), 1);
    ASSERT_EQ(KLA_ENABLE_STREAMCALLBACK(), 1);
    ASSERT_EQ(KLA_END_MP3STREAM(), 1);

    // The next stream plays at volume 0 with the callback still enabled.
    callbackCalls = 0;
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(0.0f, 0.0f), 1);
    int32_t taken = 0;
    while (klaStream.created.load() == 1) {
        while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
        // The decoder only adds, so a ready buffer now is still there for the pump.
        const bool ready = klaStream.queued.load() >= kBufferSize;
        const int32_t callsBefore = callbackCalls.load();
        testPlug().pump(1);
        if (ready) {
            ++taken;
            EXPECT_EQ(callbackCalls.load(), callsBefore + 1) << "one buffer per output buffer";
        }
    }
    // 0.5 s of audio is about 11 buffers of 2048 frames.
    EXPECT_GE(taken, 10);
    EXPECT_EQ(callbackCalls.load(), taken);
    EXPECT_EQ(callbackFrames.load(), kFrames);
    for (int16_t v : capturedSamples()) ASSERT_EQ(v, 0);

    // Setting a callback again leaves it disabled.
    ASSERT_EQ(KLA_CREATE_MP3STREAM(shortMp3().c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMCALLBACK(countingCallback), 1);
    EXPECT_EQ(klaStream.voice.callbackEnabled.load(), 0);
    EXPECT_EQ(KLA_DISABLE_STREAMCALLBACK(), 1);
}

// Damaged files that still hold frames: each plays what it has and retires. (Files without
// a frame are refused when the stream is created: stream_refusal_test.cpp.)
TEST_F(StreamApi, DamagedFilesRetireByThemselves) {
    std::ifstream whole(shortMp3(), std::ios::binary);
    std::vector<char> mp3((std::istreambuf_iterator<char>(whole)),
                          std::istreambuf_iterator<char>());
    std::vector<char> damaged = mp3;
    for (size_t i = 400; i < damaged.size(); i += 97)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    const struct {
        const char* name;
        std::vector<char> bytes;
    } files[] = {{"truncated.mp3", std::vector<char>(mp3.begin(), mp3.begin() + mp3.size() / 3)},
                 {"damaged.mp3", damaged}};
    for (const auto& f : files) {
        const std::string path = writeFile(f.name, f.bytes);
        ASSERT_EQ(KLA_CREATE_MP3STREAM(path.c_str()), 1) << f.name;
        ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1) << f.name;
        int32_t pumps = 0;
        while (klaStream.created.load() == 1 && pumps < 1000) {
            while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1)
                usleep(200);
            testPlug().pump(1);
            ++pumps;
        }
        EXPECT_EQ(klaStream.created.load(), 0) << f.name;
    }
}

// Device buffers far smaller than an MP3 frame (256 frames, 1024 bytes, against 4608 bytes a
// frame): the frames reach the ring in pieces and the whole file plays, sample for sample.
TEST(StreamSmallDevice, BuffersSmallerThanAFramePlayTheWholeFile) {
    const int32_t frames = 256, bufferSize = frames * 4;
    ASSERT_EQ(openStreamEngine(false, 44100, 2, frames), 1);
    const std::string mp3 = makeMp3(44100, 2, 0.3);
    ASSERT_FALSE(mp3.empty());
    const std::vector<int16_t> expected = referenceStream(mp3, {44100, 2, bufferSize});
    ASSERT_GT(expected.size(), 0u);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    testPlug().clear();
    for (int32_t pumps = 0; klaStream.created.load() == 1 && pumps < 10000; ++pumps) {
        // Five seconds at most for each buffer: a decoder stuck on a frame never gets one.
        for (int32_t waited = 0; klaStream.queued.load() < bufferSize &&
                                 klaStream.decoding.load() == 1 && waited < 25000;
             ++waited)
            usleep(200);
        if (klaStream.queued.load() < bufferSize && klaStream.decoding.load() == 1) break;
        testPlug().pump(1);
    }
    EXPECT_EQ(klaStream.created.load(), 0) << "the stream did not retire by itself";
    std::vector<int16_t> captured = capturedSamples();
    // The pump that retired the stream found the ring empty and added a silent buffer.
    if (captured.size() == expected.size() + bufferSize / 2) captured.resize(expected.size());
    ASSERT_EQ(captured.size(), expected.size());
    EXPECT_TRUE(captured == expected) << "the stream differs from the file's decoded samples";
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    EXPECT_EQ(klaStream.decoderThread.running, 0);
    KLA_EXIT();
}

} // namespace
