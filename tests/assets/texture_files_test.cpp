// The built textures: their BMP headers, and their texels as the game's own loader reads them
// (turned by 180 degrees, each alpha taken from the pixel before it in the file).
#include "game/texture_loader.h"
#include "tests/assets/asset_table.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// Test names and failure messages show the file name rather than the record's bytes.
void PrintTo(const TextureAsset& asset, std::ostream* out) {
    *out << asset.file;
}

namespace {

std::string dataPath(const char* file) {
    return std::string(WF_STAGE_DATA) + "/" + file;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
int32_t i32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(u32(b, at));
}

bool isPowerOfTwo(int32_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// The picture as the loader leaves it, addressed in picture coordinates: x from the left,
// y from the top.
struct LoadedPicture {
    TextureTexels texels{};
    bool loaded = false;
    explicit LoadedPicture(const char* file) {
        loaded = readTextureTexels(dataPath(file).c_str(), &texels) == kTextureRead;
    }
    ~LoadedPicture() {
        if (loaded) freeTextureTexels(&texels);
    }
    int32_t width() const { return texels.width; }
    int32_t height() const { return texels.height; }
    // Texel row 0 is the picture's top row, and each row runs from its right edge to its left.
    const uint8_t* at(int32_t x, int32_t y) const {
        return texels.texels +
               (static_cast<int64_t>(y) * texels.width + (texels.width - 1 - x)) * 4;
    }
    uint8_t alpha(int32_t x, int32_t y) const { return at(x, y)[3]; }
};

double columnDifference(const LoadedPicture& p, int32_t a, int32_t b) {
    double sum = 0;
    for (int32_t y = 0; y < p.height(); y++) {
        for (int c = 0; c < 3; c++) sum += abs(p.at(a, y)[c] - p.at(b, y)[c]);
    }
    return sum / (p.height() * 3.0);
}

double rowDifference(const LoadedPicture& p, int32_t a, int32_t b) {
    double sum = 0;
    for (int32_t x = 0; x < p.width(); x++) {
        for (int c = 0; c < 3; c++) sum += abs(p.at(x, a)[c] - p.at(x, b)[c]);
    }
    return sum / (p.width() * 3.0);
}

// The step across the wrap-around edge, compared with the median step between neighbours.
void expectSeamless(const char* file, const LoadedPicture& p, bool acrossRows) {
    const int32_t size = acrossRows ? p.height() : p.width();
    std::vector<double> steps;
    for (int32_t i = 0; i + 1 < size; i++) {
        steps.push_back(acrossRows ? rowDifference(p, i, i + 1) : columnDifference(p, i, i + 1));
    }
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double typical = steps[steps.size() / 2];
    const double seam =
        acrossRows ? rowDifference(p, size - 1, 0) : columnDifference(p, size - 1, 0);
    EXPECT_LE(seam, 2.0 * typical + 1.0)
        << file << ": the " << (acrossRows ? "top and bottom" : "left and right")
        << " edges do not meet (step " << seam << ", typical " << typical << ")";
}

class TextureFile : public ::testing::TestWithParam<TextureAsset> {};

TEST_P(TextureFile, HeaderIsUncompressed32BitBottomUpWithPowerOfTwoSides) {
    const TextureAsset asset = GetParam();
    const std::vector<uint8_t> bytes = readWholeFile(dataPath(asset.file));
    ASSERT_GE(bytes.size(), 54u) << asset.file << " is missing or too short";
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    const uint64_t pixelBytes = static_cast<uint64_t>(asset.width) * asset.height * 4;
    EXPECT_EQ(u32(bytes, 2), bytes.size()) << "stated file size";
    EXPECT_EQ(bytes.size(), 54 + pixelBytes);
    EXPECT_EQ(u32(bytes, 10), 54u) << "pixel data right behind the 54-byte header";
    EXPECT_EQ(u32(bytes, 14), 40u) << "info header size";
    EXPECT_EQ(i32(bytes, 18), asset.width);
    EXPECT_EQ(i32(bytes, 22), asset.height) << "positive height: stored bottom-up";
    EXPECT_EQ(u16(bytes, 26), 1);
    EXPECT_EQ(u16(bytes, 28), 32) << "bits per pixel";
    EXPECT_EQ(u32(bytes, 30), 0u) << "uncompressed";
    EXPECT_TRUE(isPowerOfTwo(asset.width) && isPowerOfTwo(asset.height));
}

TEST_P(TextureFile, AlphaAsLoadedFitsTheUse) {
    const TextureAsset asset = GetParam();
    LoadedPicture p(asset.file);
    ASSERT_TRUE(p.loaded) << asset.file;
    ASSERT_EQ(p.width(), asset.width);
    ASSERT_EQ(p.height(), asset.height);
    const int32_t w = p.width(), h = p.height();

    if (!isBillboard(asset.use)) {
        // Drawn without blending, but kept opaque throughout. The bottom-left pixel's alpha
        // comes from the header byte before the pixel data, so it is left out.
        int64_t notOpaque = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                if (!(x == 0 && y == h - 1) && p.alpha(x, y) != 255) notOpaque++;
            }
        }
        EXPECT_EQ(notOpaque, 0) << asset.file << " should be opaque";
        return;
    }

    // A transparent frame round the subject, except along the bottom edge where it stands.
    for (int32_t x = 0; x < w; x++) EXPECT_EQ(p.alpha(x, 0), 0) << asset.file << " top row";
    for (int32_t y = 0; y < h * 3 / 4; y++) {
        EXPECT_EQ(p.alpha(0, y), 0) << asset.file << " left edge, row " << y;
        EXPECT_EQ(p.alpha(w - 1, y), 0) << asset.file << " right edge, row " << y;
    }
    int32_t standing = 0;
    for (int32_t x = 0; x < w; x++) standing += p.alpha(x, h - 1) == 255;
    EXPECT_GE(standing, w / 8) << asset.file << " does not stand on its bottom edge";
    int64_t covered = 0;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) covered += p.alpha(x, y) >= 128;
    }
    const double coverage = static_cast<double>(covered) / (static_cast<double>(w) * h);
    EXPECT_GE(coverage, 0.2) << asset.file << ": the subject should fill the picture";
    EXPECT_LE(coverage, 0.85) << asset.file << ": the background should show";
}

std::string testName(const ::testing::TestParamInfo<TextureAsset>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllTextures, TextureFile, ::testing::ValuesIn(kTextureAssets), testName);

std::vector<TextureAsset> wrappingTextures() {
    std::vector<TextureAsset> wrapping;
    for (const TextureAsset& asset : kTextureAssets) {
        if (!isBillboard(asset.use)) wrapping.push_back(asset);
    }
    return wrapping;
}

class WrappingTexture : public ::testing::TestWithParam<TextureAsset> {};

TEST_P(WrappingTexture, EdgesMeetWithoutASeam) {
    const TextureAsset asset = GetParam();
    LoadedPicture p(asset.file);
    ASSERT_TRUE(p.loaded) << asset.file;
    expectSeamless(asset.file, p, false);
    if (asset.use == TextureUse::FloorTile) expectSeamless(asset.file, p, true);
}

INSTANTIATE_TEST_SUITE_P(EggsTilesAndSolids, WrappingTexture,
                         ::testing::ValuesIn(wrappingTextures()), testName);

// Where the loader pairs each colour with its neighbour's alpha, the files carry the alpha one
// pixel ahead: in the loaded picture every fully transparent texel of the pictures that also
// wrap eggs holds the chosen egg colour, and the subject's own texels keep theirs.
TEST(TextureAlignment, ColourAndAlphaLineUpAfterLoading) {
    struct Case {
        const char* file;
        uint8_t hidden[3];
    };
    const Case cases[] = {{"Hase.bmp", {0xfb, 0xee, 0xc8}}, {"Tux.bmp", {0xee, 0xf4, 0xff}}};
    for (const Case& c : cases) {
        LoadedPicture p(c.file);
        ASSERT_TRUE(p.loaded) << c.file;
        int64_t transparentWrong = 0, transparent = 0, opaqueHidden = 0, opaque = 0;
        for (int32_t y = 0; y < p.height(); y++) {
            for (int32_t x = 0; x < p.width(); x++) {
                const uint8_t* t = p.at(x, y);
                const bool hiddenColour =
                    t[0] == c.hidden[0] && t[1] == c.hidden[1] && t[2] == c.hidden[2];
                if (t[3] == 0) {
                    transparent++;
                    transparentWrong += !hiddenColour;
                } else if (t[3] == 255) {
                    opaque++;
                    opaqueHidden += hiddenColour;
                }
            }
        }
        // The bottom-left texel takes its alpha from the header; allow that one.
        EXPECT_LE(transparentWrong, 1) << c.file << ": " << transparentWrong << " of "
                                       << transparent << " transparent texels show the subject";
        EXPECT_LE(opaqueHidden, opaque / 1000) << c.file << ": opaque texels in the egg colour";
    }
}

// Linear filtering mixes each edge texel with its transparent neighbours, so those must carry
// the subject's colours rather than black.
TEST(TextureAlignment, NoDarkFringeAroundCutOutPictures) {
    for (const TextureAsset& asset : kTextureAssets) {
        if (asset.use != TextureUse::Billboard) continue;
        LoadedPicture p(asset.file);
        ASSERT_TRUE(p.loaded) << asset.file;
        double fringeLight = 0, subjectLight = 0;
        int64_t fringe = 0, subject = 0;
        for (int32_t y = 0; y < p.height(); y++) {
            for (int32_t x = 1; x + 1 < p.width(); x++) {
                const uint8_t* t = p.at(x, y);
                const double light = (t[0] + t[1] + t[2]) / 3.0;
                if (t[3] == 255) {
                    subjectLight += light;
                    subject++;
                } else if (t[3] == 0 && (p.alpha(x - 1, y) > 0 || p.alpha(x + 1, y) > 0)) {
                    fringeLight += light;
                    fringe++;
                }
            }
        }
        ASSERT_GT(fringe, 0) << asset.file;
        ASSERT_GT(subject, 0) << asset.file;
        EXPECT_GT(fringeLight / fringe, 0.6 * subjectLight / subject)
            << asset.file << ": the colour under the transparent edge is too dark";
    }
}

// The egg patterns are multiplied by the egg's random colour, so they must be light.
TEST(TextureLook, EggPatternsAreLight) {
    for (const TextureAsset& asset : kTextureAssets) {
        if (asset.use != TextureUse::EggPattern) continue;
        LoadedPicture p(asset.file);
        ASSERT_TRUE(p.loaded) << asset.file;
        double light = 0;
        for (int32_t y = 0; y < p.height(); y++) {
            for (int32_t x = 0; x < p.width(); x++) {
                const uint8_t* t = p.at(x, y);
                light += (t[0] + t[1] + t[2]) / 3.0;
            }
        }
        EXPECT_GE(light / (static_cast<double>(p.width()) * p.height()), 200.0) << asset.file;
    }
}

} // namespace
