// A stream of an MP3 that lame made with its encoder tag starts with the first encoded sample
// and stops after the last one: no info frame, no encoder or decoder delay, no end padding.
// Checked against the source signal itself (alignment and length) and, sample for sample,
// against the file decoded independently. Without the tag the stream keeps everything.
// Pump mode.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

namespace {
const int32_t kFrames = 2048, kBufferSize = kFrames * 4;
const int32_t kSourceFrames = 44100; // one second

// A sweep on each channel (so that only one alignment fits), as a WAV and as raw samples;
// then lame with or without its info frame. "" when a tool failed.
std::string makeSweepMp3(const char* name, bool infoFrame, std::vector<int16_t>* source) {
    const std::string base = fixtureFolder() + "/" + name;
    char command[2048];
    snprintf(command, sizeof command,
             "sox -q -n -r 44100 -c 2 -b 16 '%s.wav' synth %d sine 300-3000 sine 700-5000 "
             "vol 0.5 && sox -q '%s.wav' -t raw -e signed -b 16 '%s.raw' && "
             "lame --quiet -b 192 %s '%s.wav' '%s.mp3'",
             base.c_str(), kSourceFrames / 44100, base.c_str(), base.c_str(), infoFrame ? "" : "-t",
             base.c_str(), base.c_str());
    if (system(command) != 0) return "";
    std::ifstream raw(base + ".raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(raw)),
                            std::istreambuf_iterator<char>());
    source->assign(reinterpret_cast<const int16_t*>(bytes.data()),
                   reinterpret_cast<const int16_t*>(bytes.data() + bytes.size()));
    return base + ".mp3";
}

// Pumps one buffer whenever the ring holds one (or the decoder has stopped) until the stream
// retires by itself, and returns the buffers the stream delivered. The mixer may take the last
// buffer before the decoder has signed off; then one more pump finds the ring empty, plays
// silence and only retires the stream. That pump's buffer is not part of the stream and is
// left out; an empty ring at any other pump is a gap and fails.
std::vector<int16_t> streamToEnd(const std::string& path) {
    testPlug().clear();
    EXPECT_EQ(KLA_CREATE_MP3STREAM(path.c_str()), 1);
    EXPECT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    int32_t pumps = 0, emptyPumps = 0;
    bool lastPumpEmpty = false;
    for (; klaStream.created.load() == 1 && pumps < 1000; ++pumps) {
        while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
        // The decoder only adds, so a buffer ready now is still there for the pump.
        lastPumpEmpty = klaStream.queued.load() < kBufferSize;
        if (lastPumpEmpty) ++emptyPumps;
        testPlug().pump(1);
    }
    EXPECT_EQ(klaStream.created.load(), 0);
    EXPECT_LE(emptyPumps, 1) << "the ring ran empty before the end";
    if (emptyPumps == 1) {
        EXPECT_TRUE(lastPumpEmpty) << "the ring ran empty before the end";
    }
    std::vector<int16_t> captured = capturedSamples();
    EXPECT_EQ(captured.size(), static_cast<size_t>(pumps) * kBufferSize / 2);
    if (lastPumpEmpty && captured.size() >= static_cast<size_t>(kBufferSize) / 2) {
        const size_t retiring = captured.size() - kBufferSize / 2;
        for (size_t i = retiring; i < captured.size(); ++i)
            if (captured[i] != 0) {
                ADD_FAILURE() << "the pump that retired the stream was not silent";
                break;
            }
        captured.resize(retiring);
    }
    return captured;
}

// The lag (captured later than the source by that many frames) at which the left channels
// agree best over the first quarter second.
int32_t bestLag(const std::vector<int16_t>& captured, const std::vector<int16_t>& source) {
    const int32_t window = 11025, range = 3000;
    int32_t best = 0;
    double bestScore = -1e300;
    for (int32_t lag = -range; lag <= range; ++lag) {
        double score = 0;
        for (int32_t i = range; i < range + window; ++i) {
            const size_t at = static_cast<size_t>(i + lag) * 2;
            if (at < captured.size())
                score += static_cast<double>(captured[at]) * source[static_cast<size_t>(i) * 2];
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Where the capture first departs from the reference, for the failure message.
std::string firstDifference(const std::vector<int16_t>& captured,
                            const std::vector<int16_t>& expected) {
    const size_t common = captured.size() < expected.size() ? captured.size() : expected.size();
    size_t at = 0;
    while (at < common && captured[at] == expected[at]) ++at;
    size_t differing = 0;
    for (size_t i = at; i < common; ++i) differing += captured[i] != expected[i];
    char text[256];
    snprintf(text, sizeof text,
             "%zu captured and %zu expected samples; first difference at sample %zu (frame "
             "%zu, buffer %zu): %d instead of %d; %zu samples differ",
             captured.size(), expected.size(), at, at / 2, at * 2 / kBufferSize,
             at < captured.size() ? captured[at] : 0, at < expected.size() ? expected[at] : 0,
             differing);
    return text;
}

class StreamGapless : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1); }
    void TearDown() override { KLA_EXIT(); }
};

TEST_F(StreamGapless, TaggedFilePlaysExactlyTheEncodedSamples) {
    std::vector<int16_t> source;
    const std::string mp3 = makeSweepMp3("tagged", true, &source);
    ASSERT_FALSE(mp3.empty()) << "sox or lame failed";
    ASSERT_EQ(source.size(), static_cast<size_t>(kSourceFrames) * 2);
    const std::vector<int16_t> captured = streamToEnd(mp3);

    EXPECT_EQ(bestLag(captured, source), 0) << "the stream is not aligned with its source";
    // The signal fills exactly the source's length; the rest of the last buffer is silence.
    const size_t end = static_cast<size_t>(kSourceFrames) * 2;
    ASSERT_EQ(captured.size(), (end + kBufferSize / 2 - 1) / (kBufferSize / 2) * kBufferSize / 2);
    bool soundsAtTheEnd = false;
    for (size_t i = end - 20; i < end; ++i) soundsAtTheEnd |= captured[i] != 0;
    EXPECT_TRUE(soundsAtTheEnd) << "the signal ends early";
    size_t lastSound = 0;
    for (size_t i = 0; i < captured.size(); ++i)
        if (captured[i] != 0) lastSound = i;
    EXPECT_LT(lastSound, end) << "the end padding was played";

    const std::vector<int16_t> expected = referenceStream(mp3, {44100, 2, kBufferSize});
    EXPECT_TRUE(captured == expected)
        << "the capture differs from the decoded file: " << firstDifference(captured, expected);
}

TEST_F(StreamGapless, FileWithoutInfoFrameKeepsItsDelay) {
    std::vector<int16_t> source;
    const std::string mp3 = makeSweepMp3("untagged", false, &source);
    ASSERT_FALSE(mp3.empty()) << "sox or lame failed";
    const std::vector<int16_t> captured = streamToEnd(mp3);
    // lame's delay of 576 samples plus libmad's 529; no info frame.
    EXPECT_EQ(bestLag(captured, source), 576 + 529);
    const std::vector<int16_t> expected = referenceStream(mp3, {44100, 2, kBufferSize});
    EXPECT_TRUE(captured == expected)
        << "the capture differs from the decoded file: " << firstDifference(captured, expected);
}

} // namespace
