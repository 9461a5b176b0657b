// Every way creating or playing a stream fails leaves its own reason in KLA_GET_LOADERROR, in
// the words the header promises; rates the loads refuse are refused by the stream too, and a
// rate converter that fails is a failure of play, not a silent stream. Pump mode.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "soxr_fault.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
const int32_t kFrames = 2048;

// A canonical 44-byte WAV header with `frames` frames of 16-bit stereo silence after it.
std::string writeWav(const char* name, uint16_t formatTag, uint32_t rate, uint32_t frames) {
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> bytes;
    auto text = [&](const char* s) { bytes.insert(bytes.end(), s, s + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    };
    text("RIFF");
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(formatTag);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    text("data");
    u32(dataBytes);
    bytes.resize(bytes.size() + dataBytes, 0);
    const std::string path = fixtureFolder() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string writeText(const char* name, const std::string& line, int32_t times) {
    const std::string path = fixtureFolder() + "/" + name;
    std::ofstream out(path);
    for (int32_t i = 0; i < times; ++i) out << line;
    return path;
}

// An Ogg Vorbis file whose header pages after the first are overwritten: the file is still
// recognised as Ogg Vorbis by its first page, but its headers do not decode.
std::string damagedVorbisHeaders() {
    const std::string ogg = makeToneFile("ogg", 44100, 2, 0.3);
    if (ogg.empty()) return "";
    std::ifstream in(ogg, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t second = bytes.find("OggS", 4);
    if (second == std::string::npos || second + 200 > bytes.size()) return "";
    for (size_t i = second + 40; i < second + 200; ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = fixtureFolder() + "/damaged-headers.ogg";
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
    return path;
}

enum Call { kCreateAny, kCreateMp3 };

int32_t create(Call call, const char* path) {
    return call == kCreateAny ? KLA_CREATE_STREAM(path) : KLA_CREATE_MP3STREAM(path);
}

const char* callName(Call call) {
    return call == kCreateAny ? "KLA_CREATE_STREAM" : "KLA_CREATE_MP3STREAM";
}

class StreamReasons : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1); }
    void TearDown() override {
        setSoxrFault(kSoxrWorks);
        KLA_END_STREAM();
        KLA_EXIT();
    }
};

TEST(StreamReasonsWithoutEngine, CreatingNeedsKlaInit) {
    KLA_EXIT();
    for (Call call : {kCreateAny, kCreateMp3}) {
        EXPECT_EQ(create(call, "/dev/null"), 0) << callName(call);
        EXPECT_STREQ(KLA_GET_LOADERROR(), "the engine is not initialised (KLA_INIT first)")
            << callName(call);
    }
    EXPECT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "no stream to play (create one first)");
}

TEST_F(StreamReasons, EveryFileThatCannotBeAStreamSaysWhy) {
    const std::string folder = fixtureFolder() + "/a-folder.flac";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = fixtureFolder() + "/a-fifo.flac";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string damagedOgg = damagedVorbisHeaders();
    ASSERT_FALSE(damagedOgg.empty()) << "oggenc failed";
    const std::string text = writeText("words.txt", "nothing to hear here\n", 200);
    const struct {
        Call call;
        std::string path;
        const char* reason;
    } table[] = {
        {kCreateAny, fixtureFolder() + "/missing.flac", "the file does not exist"},
        {kCreateMp3, fixtureFolder() + "/missing.mp3", "the file does not exist"},
        {kCreateAny, folder, "a folder, not a sound file"},
        {kCreateAny, fifo, "not a regular file (a FIFO, a socket or a device)"},
        {kCreateAny, "/dev/zero", "not a regular file (a FIFO, a socket or a device)"},
        {kCreateAny, writeText("empty.wav", "", 0), "the file is empty"},
        {kCreateMp3, writeText("empty.mp3", "", 0), "the file is empty"},
        {kCreateAny, text, "not a sound file"},
        {kCreateMp3, text, "no MP3 frame decodes at the start of the file"},
        {kCreateAny, damagedOgg, "the Ogg Vorbis stream cannot be read (its headers are damaged)"},
        // libsndfile's own words.
        {kCreateAny, writeWav("encoding.wav", 0x1234, 44100, 100),
         "the WAV file cannot be read: Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk."},
        // The loads' limit: 256 times the device's rate either way.
        {kCreateAny, writeWav("one-hertz.wav", 1, 1, 100),
         "the sample rate of 1 Hz is too far from the device's 44100 Hz to convert"},
        {kCreateAny, writeWav("twelve-megahertz.wav", 1, 12000000, 100),
         "the sample rate of 12000000 Hz is too far from the device's 44100 Hz to convert"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(callName(row.call)) + " " + row.path);
        EXPECT_EQ(create(row.call, row.path.c_str()), 0);
        EXPECT_STREQ(KLA_GET_LOADERROR(), row.reason);
        EXPECT_EQ(klaStream.created.load(), 0);
    }
    EXPECT_EQ(create(kCreateAny, nullptr), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "no file name given");
    EXPECT_EQ(create(kCreateMp3, nullptr), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "no file name given");

    // The limit lies at 256 times: 172.27 Hz is within it for 44100 Hz, 172 Hz is not.
    EXPECT_EQ(create(kCreateAny, writeWav("at-limit.wav", 1, 173, 100).c_str()), 1)
        << KLA_GET_LOADERROR();
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_END_STREAM(), 1);
}

// A device slower than a 256th of an MP3's rate: the rate of the MP3's first frame is checked.
TEST_F(StreamReasons, AnMp3TooFarFromTheDeviceRateIsRefused) {
    const std::string mp3 = makeMp3(44100, 2, 0.3);
    ASSERT_FALSE(mp3.empty());
    ASSERT_EQ(openStreamEngine(false, 150, 2, 256), 1);
    for (Call call : {kCreateAny, kCreateMp3}) {
        EXPECT_EQ(create(call, mp3.c_str()), 0) << callName(call);
        EXPECT_STREQ(KLA_GET_LOADERROR(),
                     "the sample rate of 44100 Hz is too far from the device's 150 Hz to convert")
            << callName(call);
    }
}

TEST_F(StreamReasons, TheStreamsStateSaysWhy) {
    const std::string flac = makeToneFile("flac", 44100, 2, 0.3);
    ASSERT_FALSE(flac.empty());
    EXPECT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "no stream to play (create one first)");

    ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_CREATE_STREAM(flac.c_str()), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "a stream exists already (end it first)");
    ASSERT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 1);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "the stream was playing already; it has been ended");
    EXPECT_EQ(klaStream.created.load(), 0);

    // Another caller in the middle of a step: this one gives up after its wait.
    klaStreamHoldLifeCycle();
    EXPECT_EQ(KLA_CREATE_STREAM(flac.c_str()), 0);
    klaStreamReleaseLifeCycle();
    EXPECT_STREQ(KLA_GET_LOADERROR(), "another thread is creating, playing or ending the stream");
    ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1);
    klaStreamHoldLifeCycle();
    EXPECT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 0);
    klaStreamReleaseLifeCycle();
    EXPECT_STREQ(KLA_GET_LOADERROR(), "another thread is creating, playing or ending the stream");
}

// A device whose buffers make the stream's read-ahead (one buffer more than the device holds)
// larger than 2 GiB.
TEST_F(StreamReasons, ARingBeyondTwoGibibytesIsRefused) {
    const std::string flac = makeToneFile("flac", 44100, 2, 0.3);
    ASSERT_FALSE(flac.empty());
    ASSERT_EQ(openStreamEngine(false, 44100, 2, 65536, 8192), 1);
    EXPECT_EQ(KLA_CREATE_STREAM(flac.c_str()), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(),
                 "the device's buffers are too large for a stream (its read-ahead would pass 2 "
                 "GiB)");
}

// Runs KLA_PLAY_STREAM on another thread and waits for it up to `seconds`; a call that has
// not returned by then is unblocked by stopping the stream's passes (loops 0) and the fault.
struct PlayOutcome {
    bool returned;
    int32_t result;
    int32_t primedAtReturn;
    std::string reason;
};

PlayOutcome playWithin(int32_t seconds) {
    std::atomic<int32_t> result{-1};
    std::atomic<int32_t> primed{-1};
    std::string reason;
    std::thread call([&] {
        const int32_t played = KLA_PLAY_STREAM(1.0f, 0.0f);
        primed.store(klaStream.primed.load());
        reason = KLA_GET_LOADERROR();
        result.store(played);
    });
    for (int32_t waited = 0; result.load() == -1 && waited < seconds * 1000; ++waited) usleep(1000);
    const bool returned = result.load() != -1;
    if (!returned) {
        KLA_SET_STREAMLOOPS(0);
        releaseHeldSoxr();
    }
    call.join();
    return {returned, result.load(), primed.load(), reason};
}

// The converter fails when it is made or at its first block, for a stream played once and for
// one that loops for ever (whose decoder would otherwise go round the file for good).
TEST_F(StreamReasons, AFailingRateConverterFailsPlay) {
    const std::string flac = makeToneFile("flac", 48000, 2, 0.5);
    ASSERT_FALSE(flac.empty());
    const struct {
        SoxrFault fault;
        int32_t loops;
    } table[] = {{kSoxrCreateFails, 1},
                 {kSoxrCreateFails, -1},
                 {kSoxrProcessFails, 1},
                 {kSoxrProcessFails, -1}};
    for (const auto& row : table) {
        SCOPED_TRACE("fault " + std::to_string(row.fault) + ", loops " + std::to_string(row.loops));
        setSoxrFault(row.fault);
        ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1) << KLA_GET_LOADERROR();
        ASSERT_EQ(KLA_SET_STREAMLOOPS(row.loops), 1);
        const PlayOutcome play = playWithin(30);
        setSoxrFault(kSoxrWorks);
        ASSERT_TRUE(play.returned) << "KLA_PLAY_STREAM waited for good";
        EXPECT_EQ(play.result, 0);
        EXPECT_EQ(play.reason, "the rate converter failed (out of memory)");
        EXPECT_EQ(klaStream.created.load(), 0) << "the failed stream was not ended";
        EXPECT_EQ(klaStream.decoderThread.running, 0);
        EXPECT_EQ(KLA_END_STREAM(), 1);
    }
}

// A decoder that cannot prime the ring (here its converter stalls) does not hold play: play
// returns 1 after its bounded wait, and the stream is heard once the decoder goes on.
TEST_F(StreamReasons, PlayWaitsForPrimingOnlySoLong) {
    const std::string flac = makeToneFile("flac", 48000, 2, 0.5);
    ASSERT_FALSE(flac.empty());
    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1);
    setSoxrFault(kSoxrProcessHolds);
    const PlayOutcome play = playWithin(30);
    const int32_t held = heldSoxrCalls();
    releaseHeldSoxr();
    ASSERT_TRUE(play.returned) << "KLA_PLAY_STREAM waited for good";
    EXPECT_EQ(play.result, 1) << play.reason;
    EXPECT_EQ(play.primedAtReturn, 0) << "the decoder was not held";
    EXPECT_GE(held, 1);
    for (int32_t pumps = 0; klaStream.created.load() == 1 && pumps < 100; ++pumps) {
        // The mixer takes nothing before the ring is primed.
        while ((klaStream.queued.load() < kFrames * 4 || klaStream.primed.load() == 0) &&
               klaStream.decoding.load() == 1)
            usleep(200);
        testPlug().pump(1);
    }
    EXPECT_EQ(klaStream.created.load(), 0) << "the stream did not retire by itself";
    // Half a second of the tone, at 44100 Hz.
    const std::vector<int16_t> captured = capturedSamples();
    size_t lastLoud = 0;
    for (size_t i = 0; i < captured.size(); ++i)
        if (abs(captured[i]) > 4000) lastLoud = i / 2;

    EXPECT_NEAR(static_cast<double>(lastLoud), 22050.0, 200.0);
}

} // namespace
