// What the hunt bot hears: the test plug-in's captured output, and the game's sounds decoded
// by the engine itself, compared by normalised cross-correlation.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Mono signal at 44100 / kAudioDecimation frames a second.
constexpr int32_t kAudioDecimation = 4;
constexpr double kAudioRate = 44100.0 / kAudioDecimation;

struct MonoSignal {
    std::vector<float> samples;
};

// 16-bit stereo frames at the device's rate, interleaved.
struct StereoSignal {
    std::vector<int16_t> samples;
};

// Reads the captured WAV at full rate (its data up to the end of the file). 1 on success.
int32_t readCaptureStereo(const std::string& path, StereoSignal* signal);
// Reads the captured 16-bit stereo WAV (its data up to the end of the file, whatever the
// header says: a killed game leaves the header unfinished). 1 on success.
int32_t readCapture(const std::string& path, MonoSignal* signal);
// Decodes MP3 files with the engine (through the test plug-in in pump mode), as the game does.
// 1 on success; firstSound receives the index of the first non-silent frame of each, and
// `frames` (if not null) each file's 16-bit stereo frames as the engine holds them.
int32_t decodeWithEngine(const std::string& plugFolder, const std::vector<std::string>& files,
                         std::vector<MonoSignal>* signals, std::vector<int64_t>* firstSound,
                         std::vector<std::vector<int16_t>>* frames = nullptr);
// Index of the first sample whose magnitude exceeds `level`, -1 if none.
int64_t firstAbove(const MonoSignal& signal, float level);
// The best normalised correlation of `pattern` (its samples from patternFrom, `length` of them)
// with the signal at lags from ... to; the lag is returned in *bestLag.
double bestCorrelation(const MonoSignal& signal, const MonoSignal& pattern, int64_t patternFrom,
                       int64_t length, int64_t from, int64_t to, int64_t* bestLag);
// Takes the pattern (its samples from patternFrom to its end), placed at `lag` and scaled to
// fit best, out of the signal: what an overlapping later sound is then compared with.
void subtractPattern(MonoSignal* signal, const MonoSignal& pattern, int64_t patternFrom,
                     int64_t lag);
