// The built music as the game hears it: loaded by the sound engine's own MP3 loader into a
// wave, and looped by its mixer into the test plug-in's capture.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct LoadedMusic {
    bool ok = false;
    uint32_t fileRate = 0;     // of the file's first frame
    int32_t fileChannels = 0;  // of the file's first frame
    int32_t fileFrames = 0;    // MP3 frames in the file, an info frame included
    int32_t wave = -1;         // the engine's wave, on a 44,100 Hz stereo device
    std::vector<int16_t> left; // the wave's samples, at the file's level (see fileLevel)
    std::vector<int16_t> right;
    double seconds() const { return static_cast<double>(left.size()) / 44100.0; }
};

// The engine keeps a wave at half of full scale: its samples doubled, back at the levels the
// file was made with.
int16_t fileLevel(int16_t waveSample);

// Loads the file with KLA_LOAD_MP3FILE on an engine opened once on the test plug-in.
LoadedMusic loadWithEngine(const std::string& path);

// Plays the wave as the game plays its background music (a sound on the wave, looped without
// end) and returns the first `frames` stereo frames the mixer put out, interleaved and at the
// file's level; empty on failure.
std::vector<int16_t> loopWithEngine(int32_t wave, size_t frames);
