// A stream starts whole: a device that fills all its buffers at once when it starts (as a
// sound card fills its empty queue) must not find the stream's ring empty right after the
// first sound. A streamed 1 kHz tone through a paced output, recorded from its first sound to
// its last, has no 5 ms stretch more than 40 dB below its steady level.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
const int32_t kRate = 44100, kFrames = 2048, kBuffers = 4, kBufferSize = kFrames * 4;

std::string makeToneMp3() {
    const std::string base = fixtureFolder() + "/tone1k";
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + base +
                                ".wav' synth 1 sine 1000 vol 0.5 && lame --quiet -b 192 '" + base +
                                ".wav' '" + base + ".mp3'";
    return system(command.c_str()) == 0 ? base + ".mp3" : "";
}

TEST(StreamStartsWhole, PrefillingDeviceHearsNoHoleAfterTheFirstSound) {
    const std::string mp3 = makeToneMp3();
    ASSERT_FALSE(mp3.empty()) << "sox or lame failed";
    // The device starts together with the stream, as a player's does.
    ASSERT_EQ(openPrefillingStoppedEngine(kRate, kFrames, kBuffers), 1);
    ASSERT_EQ(KLA_CREATE_MP3STREAM(mp3.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    // Some of the file is decoded before the device starts, so its prefill hears the stream.
    while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
    testPlug().clear();
    ASSERT_EQ(KLA_START(), 1);
    ASSERT_TRUE(waitForStreamEnd(10 * kRate / kFrames)) << "the stream did not end";
    ASSERT_EQ(KLA_STOP(), 1);

    const std::vector<int16_t> captured = copyCapturedSamples();
    const QuietestWindow q = quietestWindow(captured, 2, kRate * 5 / 1000);
    ASSERT_GE(q.firstSound, 0) << "nothing was heard";
    // The whole second of tone was heard, not cut short.
    EXPECT_GE(q.lastSound - q.firstSound, kRate - 100);
    EXPECT_GT(q.levelDb, -40.0) << "a hole at " << static_cast<double>(q.at - q.firstSound) / kRate
                                << " s after the first sound, " << q.levelDb << " dB";
    KLA_EXIT();
}

} // namespace
