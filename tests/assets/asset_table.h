// The game's eleven textures and what each is for.
#pragma once
#include <stdint.h>

enum class TextureUse {
    Billboard,       // cut out by its alpha, standing on its bottom edge
    BillboardAndEgg, // also wraps eggs, where the colour under alpha 0 shows
    EggPattern,      // wraps eggs from pole to pole, tinted by the egg's colour
    FloorTile,       // repeats in both directions
    Wrapped,         // wraps a solid once round: left and right edges meet
};

struct TextureAsset {
    const char* file;
    int32_t width;
    int32_t height;
    TextureUse use;
};

inline constexpr TextureAsset kTextureAssets[] = {
    {"Narzise4.bmp", 512, 256, TextureUse::EggPattern},
    {"Buntei.bmp", 512, 256, TextureUse::EggPattern},
    {"Gras2.bmp", 512, 512, TextureUse::FloorTile},
    {"Tux.bmp", 256, 256, TextureUse::BillboardAndEgg},
    {"Kro_bl.bmp", 256, 256, TextureUse::Billboard},
    {"Tulpe.bmp", 256, 256, TextureUse::Billboard},
    {"Tulpe2.bmp", 256, 256, TextureUse::Billboard},
    {"Nadeln.bmp", 256, 512, TextureUse::Wrapped},
    {"Mauer.bmp", 256, 256, TextureUse::Wrapped},
    {"Hase.bmp", 256, 256, TextureUse::BillboardAndEgg},
    {"Ostern.bmp", 256, 256, TextureUse::Billboard},
};

inline bool isBillboard(TextureUse use) {
    return use == TextureUse::Billboard || use == TextureUse::BillboardAndEgg;
}
