// Test fixtures for the loaders: scratch folders, files made by real encoders (sox, lame,
// oggenc) from signals the tests know, and an independent reader for checking PCM WAV files.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct PcmWav {
    int32_t formatCode = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    std::vector<int32_t> samples; // interleaved; 8-bit samples as their unsigned byte
};

// A fresh folder under the TMPDIR the process started with (or /tmp).
std::string makeScratchDir();
void removeTree(const std::string& dir);
std::vector<std::string> listDir(const std::string& dir);

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command line quietly; true on exit status 0.
bool runTool(const std::string& commandLine);

// Writes interleaved samples (16-bit signed, or 8-bit unsigned bytes) as raw data and lets sox
// turn them into a WAV file of that rate, channel count and width. Returns the path.
std::string soxWav(const std::string& dir, const std::string& name, int32_t rate, int32_t channels,
                   int32_t bits, const std::vector<int32_t>& samples);

// Reads a RIFF/WAVE file by walking its chunks. Empty samples when it is not one.
PcmWav readPcmWav(const std::string& path);

// A test signal that never repeats: a rising chirp under a slow swell, amplitude up to
// `peak`, interleaved for `channels` channels (the right channel a little quieter).
std::vector<int32_t> chirpSignal(int32_t rate, int32_t channels, int32_t frames, int32_t peak);

// The lag (in frames, 0..maxLag) at which `decoded` channel `channel` best matches
// scale * `reference` (its channel `channel`, or 0 for a mono reference), and the relative RMS
// error there. Loaded waves are at half scale (0.5), decoder output at full scale.
struct Alignment {
    int32_t lag = -1;
    double relativeError = 1e9;
};
Alignment alignScaled(const std::vector<int16_t>& decoded, int32_t decodedChannels, int32_t channel,
                      const std::vector<int32_t>& reference, int32_t referenceChannels,
                      double scale, int32_t maxLag);

// Encoded fixtures, made once per process from known signals (0.6 s chirps).
struct EncodedFixture {
    std::string path;
    std::vector<int32_t> source; // the samples fed to the encoder
    int32_t rate = 0;
    int32_t channels = 0;
};
// kinds: "cbr.mp3", "vbr.mp3", "id3.mp3" (a 300 kB ID3v2 tag hiding 22,050 Hz frames before
// the cbr stream), "notag.mp3" (as cbr.mp3 without the info frame and its encoder tag),
// "tone.mp3" (a 441 Hz stereo tone of exactly one second, 441 periods), "mono22.mp3", "stereo.ogg",
// "mono22.ogg", "exact.ogg" (mono, exactly four decode chunks long), "three.ogg" (three channels at
// 32,000 Hz).
const EncodedFixture& encodedFixture(const std::string& kind);
