// A file that turns bad while it streams ends the stream cleanly: cut short under a stream
// that loops forever, it retires by itself after what lies before the cut (no endless loop
// over what is left, no hang); overwritten with junk in the middle, an MP3 stream skips what
// does not decode and plays both passes to their end, an Ogg Vorbis stream ends each pass at
// the junk and still plays its second, and a FLAC stream ends at the junk (libsndfile loses
// sync there). The time played is counted in the buffers pumped. Pump mode.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
const int32_t kFrames = 1024, kBufferSize = kFrames * 4;

struct BadFileCase {
    const char* name;
    const char* format;
    bool cut; // else junk in the middle
    int32_t loops;
    double minSeconds, maxSeconds; // played in all, with 1.2 s before the cut, junk at 1.5 s
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

// Pumps until the stream retires or `limit` buffers have gone by; the number pumped.
int32_t pumpUntilRetired(int32_t limit) {
    int32_t pumps = 0;
    for (; klaStream.created.load() == 1 && pumps < limit; ++pumps) {
        while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
        testPlug().pump(1);
    }
    return pumps;
}

class StreamBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(StreamBadFile, EndsCleanly) {
    const BadFileCase bc = GetParam();
    const std::string made = makeToneFile(bc.format, 44100, 2, 3.0);
    ASSERT_FALSE(made.empty()) << "the encoder failed";
    const std::string path = fixtureFolder() + "/bad-" + bc.name + "." + bc.format;
    ASSERT_EQ(system(("cp '" + made + "' '" + path + "'").c_str()), 0);
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_STREAM(path.c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMLOOPS(bc.loops), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    ASSERT_EQ(pumpUntilRetired(10), 10);

    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t length = lseek(fd, 0, SEEK_END);
    if (bc.cut) {
        ASSERT_EQ(ftruncate(fd, length * 2 / 5), 0);
    } else {
        char junk[4096];
        for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<char>(i * 37 + 11);
        ASSERT_EQ(pwrite(fd, junk, sizeof junk, length / 2), static_cast<ssize_t>(sizeof junk));
    }
    close(fd);

    // Three seconds a pass: a stream that looped over what is left would go on far longer.
    const int32_t limit = (bc.loops > 0 ? bc.loops : 1) * 4 * 44100 / kFrames;
    const double seconds = (10 + pumpUntilRetired(limit)) * kFrames / 44100.0;
    EXPECT_EQ(klaStream.created.load(), 0) << "the stream did not end by itself";
    EXPECT_GE(seconds, bc.minSeconds) << "the stream stopped too early";
    EXPECT_LE(seconds, bc.maxSeconds) << "the stream played on over the damage";
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    EXPECT_EQ(klaStream.decoderThread.running, 0);
    // The stream played sound before the damage.
    const std::vector<int16_t> captured = capturedSamples();
    int32_t peak = 0;
    for (size_t i = 0; i < captured.size() && i < 10u * kBufferSize / 2; ++i)
        peak = abs(captured[i]) > peak ? abs(captured[i]) : peak;
    EXPECT_GT(peak, 8000);
    KLA_EXIT();
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamBadFile,
    // The cut files play about the 1.2 s before the cut (an Ogg page or a FLAC frame that the
    // cut splits is lost); the stream's read-ahead alone, when the file was cut, is 0.75 s.
    // 4 KiB of junk cost an MP3 pass well under half a second of its 3 s; an Ogg Vorbis pass
    // ends at the junk, about a second in; FLAC stops there, before 1.5 s.
    ::testing::Values(BadFileCase{"mp3CutWhileLoopingForever", "mp3", true, -1, 0.9, 1.3},
                      BadFileCase{"oggCutWhileLoopingForever", "ogg", true, -1, 0.85, 1.3},
                      BadFileCase{"flacCutWhileLoopingForever", "flac", true, -1, 0.9, 1.3},
                      BadFileCase{"opusCutWhileLoopingForever", "opus", true, -1, 0.85, 1.3},
                      BadFileCase{"mp3JunkInTheMiddle", "mp3", false, 2, 5.0, 6.05},
                      BadFileCase{"flacJunkInTheMiddle", "flac", false, 2, 1.0, 1.55},
                      BadFileCase{"oggJunkInTheMiddle", "ogg", false, 2, 1.6, 3.1}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

} // namespace
