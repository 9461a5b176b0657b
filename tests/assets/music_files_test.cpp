// The built music, decoded with libmad as the game's engine decodes it: length, format, levels,
// the background's loop seam and a jingle mixed on top of the background.
#include "tests/assets/mp3_decode.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <map>
#include <ostream>
#include <string>

namespace {

std::string dataPath(const char* file) {
    return std::string(WF_STAGE_DATA) + "/" + file;
}

double decibels(double amplitude) {
    return 20.0 * log10(std::max(amplitude, 1e-9) / 32768.0);
}

int32_t peakOf(const DecodedMp3& d, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, d.left.size());
    int32_t peak = 0;
    for (size_t i = from; i < to; i++) peak = std::max({peak, abs(d.left[i]), abs(d.right[i])});
    return peak;
}

double rmsOf(const DecodedMp3& d, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, d.left.size());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; i++) {
        sum += static_cast<double>(d.left[i]) * d.left[i] +
               static_cast<double>(d.right[i]) * d.right[i];
    }
    return sqrt(sum / (2.0 * (to - from)));
}

const DecodedMp3& decoded(const char* file) {
    static std::map<std::string, DecodedMp3> cache;
    auto found = cache.find(file);
    if (found == cache.end()) found = cache.emplace(file, decodeMp3File(dataPath(file))).first;
    return found->second;
}

struct MusicAsset {
    const char* file;
    double minSeconds, maxSeconds;
    double minPeakDb, maxPeakDb;
    double minRmsDb, maxRmsDb;
};

// The background stays low so that a jingle added on top cannot clip.
const MusicAsset kMusicAssets[] = {
    {"Hintergrund.mp3", 60.0, 120.0, -14.0, -9.0, -30.0, -20.0},
    {"Eierfund.mp3", 0.3, 1.5, -7.0, -2.0, -30.0, -12.0},
    {"Finale.mp3", 10.0, 20.0, -5.0, -0.5, -30.0, -15.0},
};

void PrintTo(const MusicAsset& asset, std::ostream* out) {
    *out << asset.file;
}

class MusicFile : public ::testing::TestWithParam<MusicAsset> {};

TEST_P(MusicFile, DecodesTo44100HzStereoOfTheRightLengthAndLevel) {
    const MusicAsset asset = GetParam();
    const DecodedMp3& d = decoded(asset.file);
    ASSERT_TRUE(d.ok) << asset.file << " did not decode";
    EXPECT_EQ(d.sampleRate, 44100u);
    EXPECT_EQ(d.channels, 2);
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

// The engine decodes every frame, so an info frame would sound as 26 ms of extra silence at
// the start of every playing; the files carry none.
TEST_P(MusicFile, FirstFrameIsMusicNotAnInfoFrame) {
    const MusicAsset asset = GetParam();
    FILE* file = fopen(dataPath(asset.file).c_str(), "rb");
    ASSERT_NE(file, nullptr) << asset.file;
    unsigned char head[400] = {0};
    const size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    ASSERT_GE(got, 4u);
    EXPECT_EQ(head[0], 0xFF) << asset.file << " starts with a tag, not a frame";
    EXPECT_EQ(head[1] & 0xE0, 0xE0);
    const std::string bytes(reinterpret_cast<char*>(head), got);
    EXPECT_EQ(bytes.find("Xing"), std::string::npos) << asset.file;
    EXPECT_EQ(bytes.find("Info"), std::string::npos) << asset.file;
}

INSTANTIATE_TEST_SUITE_P(AllMusic, MusicFile, ::testing::ValuesIn(kMusicAssets),
                         [](const ::testing::TestParamInfo<MusicAsset>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The background loops endlessly: at the seam the music must go on after a short breath only,
// without a click.
TEST(BackgroundLoop, SeamIsOnlyAShortBreath) {
    const DecodedMp3& d = decoded("Hintergrund.mp3");
    ASSERT_TRUE(d.ok);
    const size_t n = d.left.size();
    const size_t window = 44100 / 10; // 100 ms either side of the seam
    ASSERT_GT(n, 4 * window);
    auto sampleAround = [&](size_t k, bool leftChannel) {
        const size_t i = (n - window + k) % n; // k = window is the first sample of the file
        return leftChannel ? d.left[i] : d.right[i];
    };
    size_t longestQuiet = 0, quiet = 0;
    for (size_t k = 0; k < 2 * window; k++) {
        const bool isQuiet = abs(sampleAround(k, true)) < 33 && abs(sampleAround(k, false)) < 33;
        quiet = isQuiet ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LE(longestQuiet, 44100u * 12 / 1000)
        << "the music stops for " << longestQuiet << " samples at the loop seam";
    // Fades into and out of the codec's silence: no step at the wrap.
    EXPECT_LT(abs(d.left[n - 1] - d.left[0]), 200);
    EXPECT_LT(abs(d.right[n - 1] - d.right[0]), 200);
    // The music is playing on both sides of the seam.
    EXPECT_GT(decibels(rmsOf(d, n - window, n)), -50.0);
    EXPECT_GT(decibels(rmsOf(d, 0, window)), -50.0);
}

// A found egg's jingle is added to the background with saturating 16-bit addition: even where
// both peak together the sum stays below full scale, and the jingle stands out.
TEST(JingleOverBackground, MixNeverClipsAndJingleIsClearlyLouder) {
    const DecodedMp3& background = decoded("Hintergrund.mp3");
    const DecodedMp3& jingle = decoded("Eierfund.mp3");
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
    auto loudestSample = [](const DecodedMp3& d) {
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
    const DecodedMp3& d = decoded("Finale.mp3");
    ASSERT_TRUE(d.ok);
    const size_t arrival = static_cast<size_t>(d.left.size() / 1.63);
    const double arrivalDb = decibels(rmsOf(d, arrival, arrival + 44100));
    EXPECT_GE(arrivalDb, decibels(rmsOf(d)) + 1.0) << "arrival at " << arrival / 44100.0 << " s";
    // It ends faded out, so the new hunt's music does not cut a note.
    EXPECT_LT(decibels(rmsOf(d, d.left.size() - 4410, d.left.size())), -40.0);
}

} // namespace
