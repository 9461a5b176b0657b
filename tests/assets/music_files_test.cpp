// The built music, loaded and played by the game's sound engine: length, format, levels, the
// background's loop seam and a jingle mixed on top of the background.
#include "tests/assets/engine_music.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string dataPath(const char* file) {
    return std::string(WF_STAGE_DATA) + "/" + file;
}

double decibels(double amplitude) {
    return 20.0 * log10(std::max(amplitude, 1e-9) / 32768.0);
}

int32_t peakOf(const LoadedMusic& d, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, d.left.size());
    int32_t peak = 0;
    for (size_t i = from; i < to; i++) peak = std::max({peak, abs(d.left[i]), abs(d.right[i])});
    return peak;
}

double rmsOf(const LoadedMusic& d, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, d.left.size());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; i++) {
        sum += static_cast<double>(d.left[i]) * d.left[i] +
               static_cast<double>(d.right[i]) * d.right[i];
    }
    return sqrt(sum / (2.0 * (to - from)));
}

const LoadedMusic& loaded(const char* file) {
    static std::map<std::string, LoadedMusic> cache;
    auto found = cache.find(file);
    if (found == cache.end()) found = cache.emplace(file, loadWithEngine(dataPath(file))).first;
    return found->second;
}

struct MusicAsset {
    const char* file;
    bool loops;
    double minSeconds, maxSeconds;
    double minPeakDb, maxPeakDb;
    double minRmsDb, maxRmsDb;
};

// The background stays low so that a jingle added on top cannot clip.
const MusicAsset kMusicAssets[] = {
    {"Hintergrund.mp3", true, 60.0, 120.0, -14.0, -9.0, -30.0, -20.0},
    {"Eierfund.mp3", false, 0.3, 1.5, -7.0, -2.0, -30.0, -12.0},
    {"Finale.mp3", false, 10.0, 20.0, -5.0, -0.5, -30.0, -15.0},
};

void PrintTo(const MusicAsset& asset, std::ostream* out) {
    *out << asset.file;
}

class MusicFile : public ::testing::TestWithParam<MusicAsset> {};

TEST_P(MusicFile, DecodesTo44100HzStereoOfTheRightLengthAndLevel) {
    const MusicAsset asset = GetParam();
    const LoadedMusic& d = loaded(asset.file);
    ASSERT_TRUE(d.ok) << asset.file << " did not load";
    EXPECT_EQ(d.fileRate, 44100u);
    EXPECT_EQ(d.fileChannels, 2);
    EXPECT_GE(d.seconds(), asset.minSeconds) << asset.file;
    EXPECT_LE(d.seconds(), asset.maxSeconds) << asset.file;
    const double peakDb = decibels(peakOf(d));
    const double rmsDb = decibels(rmsOf(d));
    EXPECT_GE(peakDb, asset.minPeakDb) << asset.file;
    EXPECT_LE(peakDb, asset.maxPeakDb) << asset.file;
    EXPECT_GE(rmsDb, asset.minRmsDb) << asset.file;
    EXPECT_LE(rmsDb, asset.maxRmsDb) << asset.file;
    // Both channels carry the music (a stereo mix, not one channel left empty).
    double leftSum = 0, rightSum = 0;
    for (size_t i = 0; i < d.left.size(); i++) {
        leftSum += fabs(d.left[i]);
        rightSum += fabs(d.right[i]);
    }
    EXPECT_GT(std::min(leftSum, rightSum), 0.5 * std::max(leftSum, rightSum)) << asset.file;
}

// Only the background starts with an info frame (and no file with a tag). Its encoder tag makes
// the engine drop the first frame whole, which is there only to warm the decoder up for the
// loop's first frame, and nothing at the end; the one-shot pieces are played from their first
// frame on.
TEST_P(MusicFile, OnlyTheLoopHasAnInfoFrame) {
    const MusicAsset asset = GetParam();
    FILE* file = fopen(dataPath(asset.file).c_str(), "rb");
    ASSERT_NE(file, nullptr) << asset.file;
    unsigned char head[1024] = {0};
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    ASSERT_GE(got, 200u);
    EXPECT_EQ(head[0], 0xFF) << asset.file << " starts with a tag, not a frame";
    EXPECT_EQ(head[1] & 0xE0, 0xE0);
    // MPEG-1 stereo without CRC: header and side information take 36 bytes.
    const std::string marker(reinterpret_cast<char*>(head) + 36, 4);
    const bool infoFrame = marker == "Info" || marker == "Xing";
    ASSERT_EQ(infoFrame, asset.loops) << asset.file;
    if (!infoFrame) return;
    const uint32_t flags = head[40] << 24 | head[41] << 16 | head[42] << 8 | head[43];
    ASSERT_TRUE(flags & 1) << "the info frame does not count the frames";
    const int32_t frameCount = head[44] << 24 | head[45] << 16 | head[46] << 8 | head[47];
    const size_t tag = 48 + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    ASSERT_LE(tag + 36, got);
    const int32_t delay = head[tag + 21] << 4 | head[tag + 22] >> 4;
    const int32_t padding = (head[tag + 22] & 0x0F) << 8 | head[tag + 23];
    const int32_t decoderDelay = 529;
    EXPECT_EQ(frameCount, loaded(asset.file).fileFrames - 1) << "frames after the info frame";
    EXPECT_EQ(delay + decoderDelay, 1152) << "the warm-up frame is not dropped whole";
    EXPECT_EQ(padding, decoderDelay) << "the end is cut or padded";
}

INSTANTIATE_TEST_SUITE_P(AllMusic, MusicFile, ::testing::ValuesIn(kMusicAssets),
                         [](const ::testing::TestParamInfo<MusicAsset>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The background music around its first loop seam, as the engine's mixer plays it: kSeamSpan
// stereo frames (interleaved) before the seam and as many after it.
const size_t kSeamSpan = 44100 / 10;

const std::vector<int16_t>& backgroundSeam() {
    static std::vector<int16_t> excerpt;
    const LoadedMusic& d = loaded("Hintergrund.mp3");
    const size_t n = d.left.size();
    if (excerpt.empty() && d.ok && n > 2 * kSeamSpan) {
        const std::vector<int16_t> played = loopWithEngine(d.wave, n + kSeamSpan);
        if (played.size() == 2 * (n + kSeamSpan))
            excerpt.assign(played.end() - 4 * kSeamSpan, played.end());
    }
    return excerpt;
}

double rmsOfFrames(const std::vector<int16_t>& frames, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = 2 * from; i < 2 * to; i++) sum += static_cast<double>(frames[i]) * frames[i];
    return to > from ? sqrt(sum / (2.0 * (to - from))) : 0;
}

// The loaded wave is the loop: a whole number of passes of the score, so that every pass
// starts on the beat (26 ms more, one MP3 frame, would play the start twice at every seam).
TEST(BackgroundLoop, WaveIsAWholeNumberOfPasses) {
    const LoadedMusic& d = loaded("Hintergrund.mp3");
    ASSERT_TRUE(d.ok);
    const double pass = WF_BACKGROUND_PASS_SAMPLES; // from the score, at 44,100 Hz
    const double passes = std::max(1.0, round(d.left.size() / pass));
    // The encoder's frames match a pass to within a few samples.
    EXPECT_LE(fabs(d.left.size() - passes * pass), 4.0)
        << "the wave lasts " << d.left.size() << " samples, a pass " << pass;
}

// Across the seam the music goes on: what follows it is not a stretch heard just before it.
// The music's own repetitions (a held note) still differ by 20 % or more over 5 ms; a repeat
// through the codec differs by a few per cent.
TEST(BackgroundLoop, SeamRepeatsNothing) {
    const std::vector<int16_t>& around = backgroundSeam();
    ASSERT_EQ(around.size(), 4 * kSeamSpan) << "the background did not loop";
    const size_t ms = 44100 / 1000;
    const size_t from = kSeamSpan + 15 * ms, to = kSeamSpan + 20 * ms;
    double closest = 1e9;
    size_t closestLag = 0;
    for (size_t lag = ms; lag <= 40 * ms; lag++) {
        double difference = 0, energy = 0;
        for (size_t i = 2 * from; i < 2 * to; i++) {
            const double now = around[i], before = around[i - 2 * lag];
            difference += (now - before) * (now - before);
            energy += now * now;
        }
        const double relative = sqrt(difference / std::max(energy, 1.0));
        if (relative < closest) closest = relative, closestLag = lag;
    }
    EXPECT_GT(closest, 0.1) << "the 5 ms ending 20 ms after the seam were heard " << closestLag
                            << " samples earlier (relative difference " << closest << ")";
}

// The decoder runs on across the seam, so the music neither stops nor dips there: no quiet
// longer than a zero crossing within 100 ms of it, no 3 ms in its last and first 20 ms more than
// 20 dB below their level (the music's own staccato dips by up to about 17 dB), no click.
TEST(BackgroundLoop, SeamNeitherStopsNorDips) {
    const std::vector<int16_t>& around = backgroundSeam();
    ASSERT_EQ(around.size(), 4 * kSeamSpan) << "the background did not loop";
    size_t longestQuiet = 0, quiet = 0;
    for (size_t k = 0; k < 2 * kSeamSpan; k++) {
        const bool isQuiet = abs(around[2 * k]) < 33 && abs(around[2 * k + 1]) < 33;
        quiet = isQuiet ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LE(longestQuiet, 44100u / 1000)
        << "the music stops for " << longestQuiet << " samples at the loop seam";

    const size_t ms20 = 44100 / 50, window = 128;
    const double level = rmsOfFrames(around, kSeamSpan - ms20, kSeamSpan + ms20);
    double deepest = 0;
    size_t deepestAt = 0;
    for (size_t at = kSeamSpan - ms20; at + window <= kSeamSpan + ms20; at += window / 2) {
        const double dip = decibels(rmsOfFrames(around, at, at + window)) - decibels(level);
        if (dip < deepest) deepest = dip, deepestAt = at;
    }
    EXPECT_GT(deepest, -20.0) << "the level dips by " << -deepest << " dB "
                              << static_cast<double>(deepestAt) - kSeamSpan
                              << " samples from the seam";

    // No step at the wrap.
    const size_t seam = 2 * kSeamSpan;
    EXPECT_LT(abs(around[seam - 2] - around[seam]), 200);
    EXPECT_LT(abs(around[seam - 1] - around[seam + 1]), 200);
    // The music is playing on both sides of the seam: its last and first 20 ms.
    EXPECT_GT(decibels(rmsOfFrames(around, kSeamSpan - ms20, kSeamSpan)), -50.0);
    EXPECT_GT(decibels(rmsOfFrames(around, kSeamSpan, kSeamSpan + ms20)), -50.0);
}

// A found egg's jingle is added to the background with saturating 16-bit addition: even where
// both peak together the sum stays below full scale, and the jingle stands out.
TEST(JingleOverBackground, MixNeverClipsAndJingleIsClearlyLouder) {
    const LoadedMusic& background = loaded("Hintergrund.mp3");
    const LoadedMusic& jingle = loaded("Eierfund.mp3");
    ASSERT_TRUE(background.ok && jingle.ok);
    EXPECT_LT(peakOf(background) + peakOf(jingle), 32767);

    const size_t half = 44100 / 2;
    const double jingleDb = decibels(rmsOf(jingle, 0, half));
    double loudestBackground = 0;
    for (size_t at = 0; at + half <= background.left.size(); at += half) {
        loudestBackground = std::max(loudestBackground, rmsOf(background, at, at + half));
    }
    EXPECT_GE(jingleDb, decibels(loudestBackground) + 3.0)
        << "jingle " << jingleDb << " dBFS against the background's loudest half second";

    // The actual mix with both loudest moments on top of each other.
    auto loudestSample = [](const LoadedMusic& d) {
        size_t at = 0;
        for (size_t i = 0; i < d.left.size(); i++) {
            if (std::max(abs(d.left[i]), abs(d.right[i])) >
                std::max(abs(d.left[at]), abs(d.right[at]))) {
                at = i;
            }
        }
        return at;
    };
    const size_t backgroundPeak = loudestSample(background);
    const size_t jinglePeak = loudestSample(jingle);
    const size_t start = backgroundPeak >= jinglePeak ? backgroundPeak - jinglePeak : 0;
    int64_t clipped = 0;
    for (size_t j = 0; j < jingle.left.size(); j++) {
        const size_t i = (start + j) % background.left.size();
        const int32_t left = background.left[i] + jingle.left[j];
        const int32_t right = background.right[i] + jingle.right[j];
        clipped += left > 32767 || left < -32768 || right > 32767 || right < -32768;
    }
    EXPECT_EQ(clipped, 0);
}

// The viewer flies home during the first 1/1.63 of the finale and arrives on its big moment.
TEST(Finale, ArrivalAfterTheFlightIsLoud) {
    const LoadedMusic& d = loaded("Finale.mp3");
    ASSERT_TRUE(d.ok);
    const size_t arrival = static_cast<size_t>(d.left.size() / 1.63);
    const double arrivalDb = decibels(rmsOf(d, arrival, arrival + 44100));
    EXPECT_GE(arrivalDb, decibels(rmsOf(d)) + 1.0) << "arrival at " << arrival / 44100.0 << " s";
    // It ends faded out, so the new hunt's music does not cut a note.
    EXPECT_LT(decibels(rmsOf(d, d.left.size() - 4410, d.left.size())), -40.0);
}

} // namespace
