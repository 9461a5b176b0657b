// libvorbisfile reads an Ogg file held in memory through these callbacks.
#pragma once
#include <stdint.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

struct KlaOggMemorySource {
    const uint8_t* data;
    int32_t size;
    int32_t position; // next byte to read; outside the data it reads nothing
};

extern const ov_callbacks klaOggMemoryCallbacks;
