// Textures: TEXTURLADEN turns a 32-bit BMP file into an OpenGL texture.
#pragma once
#include <stdint.h>

enum TextureReadResult : int32_t {
    kTextureMissing = 0, // the file cannot be opened
    kTextureRead = 1,
    kTextureRefused = 2, // the header does not fit the file; nothing was read past it
};

// The texel buffer of one picture: (stated file size - pixel offset + 1) bytes, of which
// width x height x 4 are uploaded.
struct TextureTexels {
    uint8_t* texels;
    int64_t bytes;
    int32_t width;
    int32_t height;
    const char* refusal; // why a file was refused, else nullptr
};

// Reads the picture backwards into a new texel buffer (free it with freeTextureTexels).
// A failed read or allocation ends the program with a fatal-error report.
TextureReadResult readTextureTexels(const char* fileName, TextureTexels* out);
void freeTextureTexels(TextureTexels* texels);

// Prints the next progress letter, loads the file and uploads it; the texture stays bound.
// Returns the texture name, or 0 when the file cannot be opened or is refused.
uint32_t TEXTURLADEN(const char* fileName);
