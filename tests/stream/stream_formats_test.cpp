// Every format the stream takes plays the same samples as a wave loaded from the same file,
// at the documented level (the stream twice the loaded wave), aligned at lag 0, and a looped
// stream is exactly its passes one after the other. Pump mode; files made by the test.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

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
        {fixtureFolder() + "/missing.flac", ""},
        {fixtureFolder(), ""},
    };
    for (const auto& row : table) {
        EXPECT_EQ(KLA_CREATE_STREAM(row.path.c_str()), 0) << row.path;
        const std::string reason = KLA_GET_LOADERROR();
        EXPECT_FALSE(reason.empty()) << row.path;
        if (*row.reason) {
            EXPECT_EQ(reason, row.reason);
        }
    }
    const std::string flac = makeToneFile("flac", 44100, 2, 0.2);
    ASSERT_FALSE(flac.empty());
    ASSERT_EQ(KLA_CREATE_STREAM(flac.c_str()), 1);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_CREATE_STREAM(flac.c_str()), 0);
    EXPECT_STRNE(KLA_GET_LOADERROR(), "");
    EXPECT_EQ(KLA_END_MP3STREAM(), 1);
    KLA_EXIT();
}

} // namespace
