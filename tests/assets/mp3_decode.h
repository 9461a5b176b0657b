// Decodes a whole MP3 file the way the game's sound engine does: libmad's synchronous decoder
// is handed the complete file in one buffer, and every frame it puts out is kept.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct DecodedMp3 {
    bool ok = false;
    uint32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t frames = 0;         // MP3 frames that produced output
    std::vector<int16_t> left;  // 16-bit samples, rounded and clipped like the engine's
    std::vector<int16_t> right; // equal to left for a mono file
    double seconds() const {
        return sampleRate ? static_cast<double>(left.size()) / sampleRate : 0;
    }
};

DecodedMp3 decodeMp3File(const std::string& path);
