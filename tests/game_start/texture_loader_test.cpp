// Reading BMP files into the texel buffer: the worked example, the 180-degree turn with its
// alpha shift, missing files, and headers that do not fit their files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/game_state.h"
#include "game/texture_loader.h"

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 54-byte header with the four fields the loader reads; other header bytes are a marker.
std::vector<uint8_t> bmpHeader(uint32_t statedSize, uint32_t offset, int32_t width,
                               int32_t height) {
    std::vector<uint8_t> bytes(54, 0xEE);
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(bytes, 2, statedSize);
    put32(bytes, 10, offset);
    put32(bytes, 18, static_cast<uint32_t>(width));
    put32(bytes, 22, static_cast<uint32_t>(height));
    return bytes;
}

class TextureFile : public ::testing::Test {
  protected:
    std::string path;
    void SetUp() override {
        char name[] = "/tmp/wf_texture_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    void write(const std::vector<uint8_t>& bytes) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    std::vector<uint8_t> read(TextureReadResult expected) {
        TextureTexels texels;
        EXPECT_EQ(readTextureTexels(path.c_str(), &texels), expected);
        std::vector<uint8_t> bytes;
        if (texels.texels) bytes.assign(texels.texels, texels.texels + texels.bytes);
        freeTextureTexels(&texels);
        return bytes;
    }
};

TEST_F(TextureFile, TwoByOneWorkedExample) {
    std::vector<uint8_t> bytes = bmpHeader(62, 54, 2, 1);
    bytes[53] = 0x77; // h, the byte before the pixel data
    const uint8_t pixels[] = {0xB0, 0x60, 0xA0, 0xA5, 0xB1, 0x61, 0xA1, 0xA6}; // B G R A x 2
    bytes.insert(bytes.end(), pixels, pixels + 8);
    write(bytes);
    TextureTexels texels;
    ASSERT_EQ(readTextureTexels(path.c_str(), &texels), kTextureRead);
    EXPECT_EQ(texels.width, 2);
    EXPECT_EQ(texels.height, 1);
    std::vector<uint8_t> got(texels.texels, texels.texels + texels.bytes);
    freeTextureTexels(&texels);
    // R1 G1 B1 A0 R0 G0 B0 h 0
    EXPECT_EQ(got, (std::vector<uint8_t>{0xA1, 0x61, 0xB1, 0xA5, 0xA0, 0x60, 0xB0, 0x77, 0x00}));
}

TEST_F(TextureFile, StatedSizeBoundsTheReadNotTheRealLength) {
    std::vector<uint8_t> bytes = bmpHeader(62, 54, 2, 1);
    bytes[53] = 0x77;
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    bytes.insert(bytes.end(), pixels, pixels + 8);
    bytes.insert(bytes.end(), {0x11, 0x22, 0x33}); // after the stated end: never read
    write(bytes);
    EXPECT_EQ(read(kTextureRead), (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 0x77, 0}));

    // The stated last byte (the last pixel's alpha) is never read either, so a file that ends
    // just before it still loads.
    bytes.resize(61);
    write(bytes);
    EXPECT_EQ(read(kTextureRead), (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 0x77, 0}));
}

TEST_F(TextureFile, PictureIsTurnedWithAlphaShiftedByOnePixel) {
    const int width = 3, height = 2, n = width * height;
    std::vector<uint8_t> bytes = bmpHeader(54 + n * 4, 54, width, height);
    for (int p = 0; p < n; ++p) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(0x10 + p), static_cast<uint8_t>(0x20 + p),
                                   static_cast<uint8_t>(0x30 + p), static_cast<uint8_t>(0x40 + p)});
    }
    write(bytes);
    std::vector<uint8_t> texels = read(kTextureRead);
    ASSERT_EQ(texels.size(), static_cast<size_t>(n * 4 + 1));
    for (int k = 0; k < n; ++k) {
        int p = n - 1 - k; // texel k shows pixel P(N-1-k)
        EXPECT_EQ(texels[k * 4 + 0], 0x30 + p) << "red of texel " << k;
        EXPECT_EQ(texels[k * 4 + 1], 0x20 + p) << "green of texel " << k;
        EXPECT_EQ(texels[k * 4 + 2], 0x10 + p) << "blue of texel " << k;
        int alpha = k + 1 < n ? 0x40 + (p - 1) : 0xEE; // P(N-2-k), or the byte before the data
        EXPECT_EQ(texels[k * 4 + 3], alpha) << "alpha of texel " << k;
    }
}

TEST_F(TextureFile, MissingFileGivesNameZeroAndStillCountsTheLetter) {
    TextureTexels texels;
    EXPECT_EQ(readTextureTexels("/nonexistent/Tux.bmp", &texels), kTextureMissing);
    EXPECT_EQ(texels.texels, nullptr);
    game.textureProgressChar = 'D';
    EXPECT_EQ(TEXTURLADEN("/nonexistent/Tux.bmp"), 0u);
    EXPECT_EQ(game.textureProgressChar, 'E');
}

TEST_F(TextureFile, FilesThatDoNotFitTheirHeaderAreRefused) {
    struct Case {
        const char* what;
        uint32_t statedSize, offset;
        int32_t width, height;
        size_t realLength; // bytes actually in the file
    };
    const Case cases[] = {
        {"truncated pixel data", 54 + 64, 54, 4, 4, 54 + 40},
        {"stated size far beyond the file", 0x7FFFFFF0u, 54, 4, 4, 54 + 64},
        {"24-bit pixels", 54 + 48, 54, 4, 4, 54 + 48},
        {"stated size zero", 0, 54, 1, 1, 58},
        {"offset beyond stated size", 58, 60, 1, 1, 64},
        {"offset zero", 58, 0, 1, 1, 58},
        {"zero width", 58, 54, 0, 1, 58},
        {"negative height (top-down)", 58, 54, 1, -1, 58},
        {"dimensions overflowing", 58, 54, 0x7FFFFFFF, 0x7FFFFFFF, 58},
        {"header cut short", 58, 54, 1, 1, 20},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = bmpHeader(c.statedSize, c.offset, c.width, c.height);
        bytes.resize(c.realLength, 0x5A);
        write(bytes);
        TextureTexels texels;
        EXPECT_EQ(readTextureTexels(path.c_str(), &texels), kTextureRefused) << c.what;
        EXPECT_EQ(texels.texels, nullptr) << c.what;
        EXPECT_NE(texels.refusal, nullptr) << c.what;
        EXPECT_EQ(TEXTURLADEN(path.c_str()), 0u) << c.what;
    }
}

} // namespace
