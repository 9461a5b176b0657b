// Shared helpers of the engine core tests: the test plug-in's extra functions, opening the
// engine on it, and waves filled with known samples.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "sound/kla.h"
#include "sound/plugin.h"

struct TestPlug {
    int32_t (*pump)(int32_t buffers);
    int64_t (*capture)(const void** data);
    int64_t (*copyCapture)(void* destination, int64_t offset, int64_t size);
    void (*clear)(void);
    int64_t (*buffers)(void);
    int32_t (*waitBuffers)(int64_t buffers, int32_t timeoutMs);
    const char* (*log)(void);
    PlugInRecord* (*record)(void);
};

// The folder holding the test plug-in as libplug-alsa.so, and one holding it twice.
const char* testPlugFolder();
const char* testPlugPairFolder();

// The helper functions of the plug-in library at folder + fileName.
TestPlug loadTestPlug(const char* folder, const char* fileName = "libplug-alsa.so");

// Shuts a running engine down, then opens it on the plug-ins in folder (pump mode unless
// the environment says otherwise). Returns KLA_INIT's result.
int32_t openEngine(const char* folder, int32_t rate = 44100, int32_t channels = 2,
                   int32_t frames = 256);

// Runs KLA_EXIT when the engine is open.
void closeEngine();

// Opens the engine on the test plug-in with 2 channels and `frames`-frame buffers unless it is
// open so already, so that a suite's cases share one engine. Returns 1 when it is open.
int32_t openEngineUnlessOpen(int32_t rate, int32_t frames);

// Destroys every wave, and with it every sound playing one.
void destroyAllWaves();

// A wave of the device format holding the given 16-bit samples; returns its handle.
int32_t makeWave(const std::vector<int16_t>& samples);
// Samples 1, 2, 3, ... (count of them), distinct so that positions can be told apart.
std::vector<int16_t> rampSamples(int32_t count, int16_t first = 1);

// The samples of the capture from the given sample index on (all when count is -1).
std::vector<int16_t> capturedSamples(const TestPlug& plug, int64_t first = 0, int64_t count = -1);

// A fresh empty folder below the temporary folder (path with its trailing "/"), and its
// removal with everything in it, so that a test leaves nothing behind.
std::string makeScratchFolder(const char* stem);
void removeScratchFolder(const std::string& folder);
