// Fixtures of the stream tests: MP3 files made at test time with sox and lame, the same files
// decoded independently with libmad into the samples the stream must deliver, and the test
// plug-in's helper functions.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "sound/plugin.h"

// A fresh folder for this test process's files (removed at exit).
const std::string& fixtureFolder();

// Makes an MP3 of `seconds` of a two-tone signal (left and right differ) at the rate with
// the channel count; returns its path, or "" when sox or lame failed.
std::string makeMp3(int32_t rate, int32_t channels, double seconds);

// Makes a file of `seconds` of a 1 kHz sine at half scale (two channels: the right one a
// 1.5 kHz sine, so that swapped channels show) at the rate, encoded as `format`: "mp3"
// (lame, with its encoder tag), "ogg" (oggenc), "flac", "opus" (opusenc), "aiff" or "wav".
// Returns its path, or "" when a tool failed.
std::string makeToneFile(const char* format, int32_t rate, int32_t channels, double seconds);

struct ReferenceFormat {
    int32_t deviceRate;
    int32_t deviceChannels;
    int32_t bufferSize; // the decoded bytes are padded with zeros to a multiple of this
};

// The file decoded by libmad frame by frame (when it carries the encoder tag: from the first
// audio frame on, without the encoder's and decoder's delay and without the end padding), each
// frame converted to the device layout (16 bits, libmad's value shifted right by 13, clipped) and,
// when the rates differ, resampled frame by frame with the stream's zero-order hold: the frame's
// byte count times device rate / MP3 rate, rounded, down to whole device frames.
std::vector<int16_t> referenceStream(const std::string& path, const ReferenceFormat& format);

// The test plug-in's extra entry points (tests/testplug), found with dlsym.
struct TestPlugHooks {
    int32_t (*pump)(int32_t buffers);
    int64_t (*capture)(const void** data);
    void (*clear)(void);
    int64_t (*buffers)(void);
    int32_t (*waitBuffers)(int64_t buffers, int32_t timeoutMs);
    int64_t (*copyCapture)(void* destination, int64_t offset, int64_t size);
};

// Opens the engine on the test plug-in (pump or real-time mode); 1 on success.
int32_t openStreamEngine(bool realtime, int32_t rate, int32_t channels, int32_t frames,
                         int32_t buffers = 3);
const TestPlugHooks& testPlug();
// The engine on the test plug-in in real time, filling all its buffers at once whenever it
// starts (as a sound card fills its empty queue), and stopped, so that a test starts the
// device together with its stream; 1 on success.
int32_t openPrefillingStoppedEngine(int32_t rate, int32_t frames, int32_t buffers);
// Waits buffer by buffer until the stream has retired, for at most `buffers` buffers.
bool waitForStreamEnd(int32_t buffers);
std::vector<int16_t> capturedSamples();
// The capture so far, also while the real-time thread runs.
std::vector<int16_t> copyCapturedSamples();

// The quietest stretch of a steady tone in a capture (first channel only): from its first
// to its last sample louder than a tenth of its peak, every window of `windowFrames` frames
// is measured against the RMS of the middle half of that span.
struct QuietestWindow {
    int64_t firstSound, lastSound; // frames
    double steadyRms;
    int64_t at;     // first frame of the quietest window
    double levelDb; // its RMS against steadyRms
};
QuietestWindow quietestWindow(const std::vector<int16_t>& samples, int32_t channels,
                              int32_t windowFrames);
