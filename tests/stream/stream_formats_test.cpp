// Every format the stream takes plays the same samples as a wave loaded from the same file,
// at the documented level (the stream twice the loaded wave), aligned at lag 0, and a looped
// stream is exactly its passes one after the other. Pump mode; files made by the test.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"
#include "tests/loaders/tone_measure.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
const int32_t kFrames = 2048, kBufferSize = kFrames * 4;

typedef int32_t (*Loader)(const char* file, int32_t* wave);

int32_t loadMp3(const char* file, int32_t* wave) {
    return KLA_LOAD_MP3FILE(file, wave, nullptr);
}
int32_t loadOgg(const char* file, int32_t* wave) {
    return KLA_LOAD_OGGFILE(file, wave, nullptr);
}
int32_t loadAny(const char* file, int32_t* wave) {
    return KLA_LOAD_FILE(file, wave);
}

struct FormatCase {
    const char* name;
    const char* format;
    Loader load;
    int32_t channels;
    int32_t loops;
    int32_t rate = 44100; // of the file; the device plays 44100 Hz
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int16_t> loadedSamples(const std::string& path, Loader load) {
    int32_t wave = -1;
    if (load(path.c_str(), &wave) != 1) return {};
    void *start = nullptr, *end = nullptr;
    int32_t channels = 0;
    KLA_GET_WAVEPOINTERS(wave, &start, &end, &channels);
    std::vector<int16_t> samples(static_cast<int16_t*>(start), static_cast<int16_t*>(end));
    KLA_DESTROY_WAVE(&wave);
    return samples;
}

// Pumps one buffer whenever the ring holds one (or the decoder has stopped) until the stream
// retires by itself. An empty ring is allowed only at the last pump, which then only retires
// the stream; its silent buffer is left out.
std::vector<int16_t> streamToEnd() {
    int32_t pumps = 0, emptyPumps = 0;
    bool lastPumpEmpty = false;
    for (; klaStream.created.load() == 1 && pumps < 10000; ++pumps) {
        while (klaStream.queued.load() < kBufferSize && klaStream.decoding.load() == 1) usleep(200);
        lastPumpEmpty = klaStream.queued.load() < kBufferSize;
        emptyPumps += lastPumpEmpty;
        testPlug().pump(1);
    }
    EXPECT_EQ(klaStream.created.load(), 0) << "the stream did not retire by itself";
    EXPECT_TRUE(emptyPumps == 0 || (emptyPumps == 1 && lastPumpEmpty))
        << "the ring ran empty before the end";
    std::vector<int16_t> captured = capturedSamples();
    if (lastPumpEmpty && captured.size() >= static_cast<size_t>(kBufferSize) / 2)
        captured.resize(captured.size() - kBufferSize / 2);
    return captured;
}

class StreamFormats : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1); }
    void TearDown() override { KLA_EXIT(); }
};

TEST_P(StreamFormats, PlaysTheLoadedSamplesDoubledPassAfterPass) {
    const FormatCase fc = GetParam();
    const std::string path = makeToneFile(fc.format, fc.rate, fc.channels, 0.7);
    ASSERT_FALSE(path.empty()) << "the encoder failed";
    const std::vector<int16_t> pass = loadedSamples(path, fc.load);
    ASSERT_GT(pass.size(), 44100u) << "the loader refused the file";

    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_STREAM(path.c_str()), 1);
    ASSERT_EQ(KLA_SET_STREAMLOOPS(fc.loops), 1);
    int32_t loops = 0;
    ASSERT_EQ(KLA_GET_STREAMLOOPS(&loops), 1);
    EXPECT_EQ(loops, fc.loops);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    const std::vector<int16_t> captured = streamToEnd();

    // The passes back to back, then silence to the end of the last buffer.
    const size_t signal = pass.size() * fc.loops;
    const size_t samplesPerBuffer = kBufferSize / 2;
    ASSERT_EQ(captured.size(),
              (signal + samplesPerBuffer - 1) / samplesPerBuffer * samplesPerBuffer);
    size_t differing = 0, first = signal;
    for (size_t i = 0; i < signal; ++i) {
        const int32_t expected = 2 * pass[i % pass.size()];
        if (abs(captured[i] - expected) > 2) {
            if (first == signal) first = i;
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << "first at sample " << first << " (pass " << first / pass.size()
                             << ", frame " << first % pass.size() / 2
                             << "): " << (first < signal ? captured[first] : 0) << " instead of "
                             << (first < signal ? 2 * pass[first % pass.size()] : 0);
    for (size_t i = signal; i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamFormats,
    ::testing::Values(FormatCase{"mp3Once", "mp3", loadMp3, 2, 1},
                      FormatCase{"mp3ThreePasses", "mp3", loadMp3, 2, 3},
                      FormatCase{"oggOnce", "ogg", loadOgg, 2, 1},
                      FormatCase{"oggThreePasses", "ogg", loadOgg, 2, 3},
                      FormatCase{"oggMonoThreePasses", "ogg", loadOgg, 1, 3},
                      FormatCase{"flacThreePasses", "flac", loadAny, 2, 3},
                      // Opus decodes at 48 kHz, so it is converted; once only, because a
                      // looped stream converts across the seam, while the loaded wave's last
                      // samples see the silence after its end.
                      FormatCase{"opusOnce", "opus", loadAny, 2, 1},
                      FormatCase{"aiffThreePasses", "aiff", loadAny, 2, 3},
                      FormatCase{"wavThreePasses", "wav", loadAny, 2, 3},
                      FormatCase{"wavMonoOnce", "wav", loadAny, 1, 1},
                      // Six channels are mixed down in float and rounded once.
                      FormatCase{"flacSixChannelsThreePasses", "flac", loadAny, 6, 3},
                      FormatCase{"oggSixChannelsOnce", "ogg", loadOgg, 6, 1},
                      FormatCase{"wavSixChannelsOnce", "wav", loadAny, 6, 1},
                      // Converted by libsoxr, the loads in one piece and the stream block by
                      // block.
                      FormatCase{"flac48000Once", "flac", loadAny, 2, 1, 48000},
                      FormatCase{"mp3At48000Once", "mp3", loadAny, 2, 1, 48000}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Measured without the library's loads: the tones sox wrote (1 kHz left, 1.5 kHz right, at
// half of full scale, which a stream plays as it is), their level and everything else in the
// spectrum, in the middle of every pass and across every seam between two passes. 0.7 s
// holds whole periods of both tones, so a seamless loop continues them without a step.
struct ToneCase {
    const char* name;
    const char* format;
    int32_t rate;
    int32_t loops;
    double spurLimitDb;     // in the middle of a pass
    double seamSpurLimitDb; // across a seam: the file's own ends (encoder, sox) are less clean
    double levelToleranceDb;
};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamTones : public ::testing::TestWithParam<ToneCase> {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1); }
    void TearDown() override { KLA_EXIT(); }
};

TEST_P(StreamTones, EveryPassAndSeamHoldsTheTonesAtTheirLevel) {
    const ToneCase tc = GetParam();
    const double seconds = 0.7;
    const std::string path = makeToneFile(tc.format, tc.rate, 2, seconds);
    ASSERT_FALSE(path.empty()) << "the encoder failed";
    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_STREAM(path.c_str()), 1) << KLA_GET_LOADERROR();
    ASSERT_EQ(KLA_SET_STREAMLOOPS(tc.loops), 1);
    ASSERT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 1);
    const std::vector<int16_t> captured = streamToEnd();
    const int64_t passFrames = llround(seconds * 44100);
    ASSERT_GE(static_cast<int64_t>(captured.size()) / 2, passFrames * tc.loops - 2);
    const double fullRms = 16384 / sqrt(2.0);
    const int64_t window = 8192;
    for (int32_t at = 0; at < 2 * tc.loops - 1; ++at) {
        // Even: the middle of pass at / 2; odd: the seam after it.
        const int64_t centre =
            at % 2 == 0 ? at / 2 * passFrames + passFrames / 2 : (at + 1) / 2 * passFrames;
        const std::vector<int16_t> part(captured.begin() + 2 * (centre - window / 2),
                                        captured.begin() + 2 * (centre + window / 2));
        const struct {
            int32_t channel;
            double tone;
        } sides[] = {{0, 1000.0}, {1, 1500.0}};
        for (const auto& side : sides) {
            SCOPED_TRACE(std::string(at % 2 == 0 ? "middle of pass " : "seam after pass ") +
                         std::to_string(at / 2 + 1) + ", channel " + std::to_string(side.channel));
            const ToneMeasure m = measureTone(part, 2, side.channel, 44100);
            EXPECT_NEAR(m.frequency, side.tone, side.tone * 0.005);
            EXPECT_NEAR(20 * log10(m.rms / fullRms), 0.0, tc.levelToleranceDb);
            EXPECT_LE(m.spurDb, at % 2 == 0 ? tc.spurLimitDb : tc.seamSpurLimitDb);
        }
    }
}

// Spur limits from the codecs' own noise floors at these settings (lossless: 16-bit rounding
// and sox's dither); at a seam a lossless file's own step (sox's sine is not exactly periodic)
// lies near -70 dB, a lossy codec's pre-echo at the file's ends between -55 and -33 dB. A gap
// of a single buffer at the seam, or a repeated one, reads about -25 dB.
INSTANTIATE_TEST_SUITE_P(
    Files, StreamTones,
    ::testing::Values(ToneCase{"flacThreePasses", "flac", 44100, 3, -80, -65, 0.05},
                      ToneCase{"wavOnce", "wav", 44100, 1, -80, -65, 0.05},
                      ToneCase{"mp3ThreePasses", "mp3", 44100, 3, -60, -55, 0.3},
                      ToneCase{"oggThreePasses", "ogg", 44100, 3, -45, -32, 0.3},
                      // Converted by libsoxr, across the seams too.
                      ToneCase{"opusThreePasses", "opus", 48000, 3, -40, -30, 0.3},
                      ToneCase{"flac48000ThreePasses", "flac", 48000, 3, -80, -65, 0.05},
                      // Measured -55 dB at its seams: sox's sine at 22050 Hz steps more there.
                      ToneCase{"wav22050ThreePasses", "wav", 22050, 3, -80, -50, 0.05},
                      ToneCase{"mp3At48000ThreePasses", "mp3", 48000, 3, -60, -55, 0.3}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; });

} // namespace

namespace {

// A refused file leaves a reason for the calling thread; a stream that opens clears it.
TEST(StreamRefusalReason, EveryRefusalSaysWhy) {
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    const std::string text = fixtureFolder() + "/words.txt";
    FILE* f = fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 200; ++i) fputs("nothing to hear here\n", f);
    fclose(f);
    const struct {
        std::string path;
        const char* reason;
    } table[] = {
        {text, "not a sound file"},
        {fixtureFolder() + "/missing.flac", "the file does not exist"},
        {fixtureFolder(), "a folder, not a sound file"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(KLA_CREATE_STREAM(row.path.c_str()), 0) << row.path;
        EXPECT_STREQ(KLA_GET_LOADERROR(), row.reason) << row.path;
    }
    const std::string flac = makeToneFile("flac", 44100, 2, 0.2);
    ASSERT_FALSE(flac.empty());
    ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_CREATE_STREAM(flac.c_str()), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "a stream exists already (end it first)");
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    KLA_EXIT();
}

} // namespace
