// BMP textures. The file is read backwards from the byte before the stated end down to the byte
// before the pixel data, which turns the picture by 180 degrees and shifts each alpha byte by
// one pixel; the billboards' texture coordinates are made for exactly this layout.
#include "game/texture_loader.h"

#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>

#include "game/game_state.h"
#include "game/intro_console.h"
#include "runtime/fatal.h"
#include "runtime/file.h"

namespace {

constexpr int64_t kHeaderBytes = 26;

int32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// Why a header cannot be used with a file of `length` bytes; nullptr when it can. Every byte
// read must lie inside the real file, and the upload must stay inside the pixel data.
const char* checkHeader(int64_t length, int64_t statedSize, int64_t pixelOffset, int64_t width,
                        int64_t height) {
    if (pixelOffset < 1 || statedSize < pixelOffset) return "pixel offset outside the file";
    if (statedSize > length + 1) return "header states more bytes than the file has";
    if (width <= 0 || height <= 0) return "width or height not positive";
    if (width > (statedSize - pixelOffset) / 4 / height) {
        return "pixel data shorter than width x height x 4 bytes";
    }
    return nullptr;
}

// Ends the program with a report naming the file and what failed.
[[noreturn]] void textureFailure(const char* fileName, const char* what) {
    char report[512];
    snprintf(report, sizeof report, "texture %s: %s", fileName, what);
    rtFatal(report);
}

} // namespace

TextureReadResult readTextureTexels(const char* fileName, TextureTexels* out) {
    *out = TextureTexels{nullptr, 0, 0, 0, nullptr};
    int32_t file = rtFileOpenRead(fileName);
    if (file < 0) return kTextureMissing;

    int64_t length = rtFileLength(file);
    if (length < 0) textureFailure(fileName, "cannot query the file length");
    if (length < kHeaderBytes) {
        rtFileClose(file);
        out->refusal = "file shorter than its header";
        return kTextureRefused;
    }
    uint8_t header[kHeaderBytes];
    if (rtFileReadAt(file, 0, header, kHeaderBytes) != kHeaderBytes) {
        textureFailure(fileName, "cannot read the header");
    }
    int64_t statedSize = static_cast<uint32_t>(littleEndian32(header + 2));
    int64_t pixelOffset = static_cast<uint32_t>(littleEndian32(header + 10));
    int64_t width = littleEndian32(header + 18);
    int64_t height = littleEndian32(header + 22);
    if (const char* refusal = checkHeader(length, statedSize, pixelOffset, width, height)) {
        rtFileClose(file);
        out->refusal = refusal;
        return kTextureRefused;
    }

    // Byte k of the buffer is the file's byte at (stated size - 2 - k); the last stays 0.
    int64_t count = statedSize - pixelOffset;
    uint8_t* texels = static_cast<uint8_t*>(calloc(static_cast<size_t>(count + 1), 1));
    if (!texels) textureFailure(fileName, "out of memory for the texel buffer");
    if (rtFileReadAt(file, pixelOffset - 1, texels, count) != count) {
        textureFailure(fileName, "cannot read the pixel data");
    }
    rtFileClose(file);
    for (int64_t low = 0, high = count - 1; low < high; ++low, --high) {
        uint8_t byte = texels[low];
        texels[low] = texels[high];
        texels[high] = byte;
    }
    *out = TextureTexels{texels, count + 1, static_cast<int32_t>(width),
                         static_cast<int32_t>(height), nullptr};
    return kTextureRead;
}

void freeTextureTexels(TextureTexels* texels) {
    free(texels->texels);
    texels->texels = nullptr;
    texels->bytes = 0;
}

uint32_t TEXTURLADEN(const char* fileName) {
    const char progress[2] = {static_cast<char>(game.textureProgressChar), 0};
    introConsoleWrite(progress);
    game.textureProgressChar += 1;

    TextureTexels picture;
    TextureReadResult result = readTextureTexels(fileName, &picture);
    if (result != kTextureRead) {
        if (result == kTextureRefused) {
            fprintf(stderr, "Textur unbrauchbar / texture unusable: %s: %s\n", fileName,
                    picture.refusal);
        }
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, picture.texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    freeTextureTexels(&picture);
    return name;
}
