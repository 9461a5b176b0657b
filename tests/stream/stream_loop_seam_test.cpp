// A looped stream has no seam: a 1 kHz tone of a whole number of periods, looped three times
// through a paced output that fills all its buffers at once when it starts, is recorded from
// its first sound to its last without a 5 ms stretch more than 40 dB below its steady level,
// and it lasts exactly three passes.
#include "sound/kla.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

namespace {
const int32_t kRate = 44100, kFrames = 2048, kBuffers = 4;

struct SeamCase {
    const char* format;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
    *os << c.format;
}

class StreamLoopSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(StreamLoopSeam, ThreePassesOfAToneWithoutAHole) {
    const SeamCase sc = GetParam();
    const std::string path = makeToneFile(sc.format, kRate, 2, 1.0);
    ASSERT_FALSE(path.empty()) << "the encoder failed";
    ASSERT_EQ(openPrefillingStoppedEngine(kRate, kFrames, kBuffers), 1);
    ASSERT_EQ(KLA_CREATE_STREAM(path.c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMLOOPS(3), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    testPlug().clear();
    ASSERT_EQ(KLA_START(), 1);
    ASSERT_TRUE(waitForStreamEnd(20 * kRate / kFrames)) << "the stream did not end";
    ASSERT_EQ(KLA_STOP(), 1);

    const std::vector<int16_t> captured = copyCapturedSamples();
    const QuietestWindow q = quietestWindow(captured, 2, kRate * 5 / 1000);
    ASSERT_GE(q.firstSound, 0) << "nothing was heard";
    EXPECT_GT(q.levelDb, -40.0) << "a hole " << static_cast<double>(q.at - q.firstSound) / kRate
                                << " s after the first sound, " << q.levelDb << " dB";
    // Sounding from the first sample of the first pass to the last of the third (the tone
    // crosses a tenth of its peak within a sample of each end).
    EXPECT_NEAR(static_cast<double>(q.lastSound + 1 - q.firstSound), 3.0 * kRate, 2.0);
    KLA_EXIT();
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamLoopSeam,
                         ::testing::Values(SeamCase{"mp3"}, SeamCase{"ogg"}, SeamCase{"flac"},
                                           SeamCase{"opus"}, SeamCase{"aiff"}, SeamCase{"wav"}),
                         [](const ::testing::TestParamInfo<SeamCase>& info) {
                             return std::string(info.param.format);
                         });

} // namespace
