// Real MP3 files streamed through the test plug-in, pumped by hand, to the end: the capture
// must equal the file's samples decoded independently (resampled by the picking rule, which
// the test selects, when the rates differ), padded with silence to a whole buffer.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <math.h>
#include <unistd.h>

namespace {

struct PlaybackCase {
    const char* name;
    int32_t mp3Rate, mp3Channels;
    int32_t deviceChannels, frames;
    float volume, pan;
};

void PrintTo(const PlaybackCase& c, std::ostream* os) {
    *os << c.name;
}

// SCALE16's rule: the gain as a 16.16 factor, product shifted right by 16, saturated.
int16_t scaled(int16_t sample, float gain) {
    const int64_t factor = lrintf(gain * 65536.0f);
    const int64_t v = (static_cast<int64_t>(sample) * factor) >> 16;
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Pumps one buffer whenever the stream has one ready, until the stream retires by itself.
// The decoder runs on its own thread, so each pump waits for it (or for its end) first.
int32_t pumpToEnd(int32_t bufferSize, int32_t* silentPumps) {
    KlaStream& s = klaStream;
    int32_t pumps = 0;
    *silentPumps = 0;
    while (s.created.load() == 1) {
        while (s.queued.load() < bufferSize && s.decoding.load() == 1) usleep(200);
        if (s.queued.load() < bufferSize) ++*silentPumps;
        testPlug().pump(1);
        if (++pumps > 100000) break;
    }
    return pumps;
}

class StreamPlayback : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(StreamPlayback, CaptureEqualsTheDecodedFilePaddedToAWholeBuffer) {
    const PlaybackCase pc = GetParam();
    const int32_t frames = pc.frames;
    ASSERT_EQ(openStreamEngine(false, 44100, pc.deviceChannels, frames), 1);
    // The reference resamples by the old picking rule: select it (libsoxr is the default).
    ASSERT_EQ(KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK), 1);
    const std::string mp3 = makeMp3(pc.mp3Rate, pc.mp3Channels, 1.3);
    ASSERT_FALSE(mp3.empty()) << "sox or lame failed";
    const int32_t bufferSize = frames * 2 * pc.deviceChannels;
    std::vector<int16_t> expected = referenceStream(mp3, {44100, pc.deviceChannels, bufferSize});
    ASSERT_GT(expected.size(), 44100u);
    if (pc.volume != 1.0f || pc.pan != 0.0f) {
        for (size_t i = 0; i < expected.size(); ++i) {
            int16_t v = scaled(expected[i], pc.volume);
            if (pc.pan > 0.0f && i % 2 == 0) v = scaled(v, 1.0f - pc.pan);
            if (pc.pan < 0.0f && i % 2 == 1) v = scaled(v, 1.0f + pc.pan);
            expected[i] = v;
        }
    }

    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(pc.volume, pc.pan), 1);
    int32_t silentPumps = 0;
    const int32_t pumps = pumpToEnd(bufferSize, &silentPumps);
    EXPECT_EQ(klaStream.created.load(), 0) << "the stream did not retire by itself";
    EXPECT_EQ(klaStream.queued.load(), 0);

    // Every pump but a possible last one (that only retires the stream) took a buffer.
    EXPECT_LE(silentPumps, 1);
    const std::vector<int16_t> captured = capturedSamples();
    ASSERT_EQ(captured.size(), static_cast<size_t>(pumps) * bufferSize / 2);
    ASSERT_GE(captured.size(), expected.size());
    size_t firstDifference = expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
        if (captured[i] != expected[i]) {
            firstDifference = i;
            break;
        }
    EXPECT_EQ(firstDifference, expected.size())
        << "captured " << captured[firstDifference] << ", expected " << expected[firstDifference];
    for (size_t i = expected.size(); i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
    // The padding: the decoded samples end inside the last buffer, which plays in full.
    EXPECT_EQ(expected.size() % (bufferSize / 2), 0u);
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_SOXR);
    KLA_EXIT();
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamPlayback,
    ::testing::Values(PlaybackCase{"stereo44100", 44100, 2, 2, 2048, 1.0f, 0.0f},
                      PlaybackCase{"stereo32000", 32000, 2, 2, 2048, 1.0f, 0.0f},
                      PlaybackCase{"mono22050", 22050, 1, 2, 2048, 1.0f, 0.0f},
                      PlaybackCase{"stereo44100OnMonoDevice", 44100, 2, 1, 2048, 1.0f, 0.0f},
                      // A ring that is not a whole number of 4-byte words.
                      PlaybackCase{"stereo44100OnOddMonoDevice", 44100, 2, 1, 2047, 1.0f, 0.0f},
                      PlaybackCase{"stereo48000OnMonoDevice", 48000, 2, 1, 2048, 1.0f, 0.0f},
                      PlaybackCase{"volumeAndPanRight", 44100, 2, 2, 2048, 0.5f, 0.5f},
                      PlaybackCase{"volumeAndPanLeft", 32000, 2, 2, 1000, 1.5f, -0.25f}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

} // namespace
