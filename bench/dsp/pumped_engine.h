// The engine opened on the test plug-in in pump mode for the equaliser benchmarks: stereo
// 44,100 Hz, 2048-frame buffers, a five-second sine wave to play, and a copy of the open
// plug-in record whose buffer the benchmark fills by calling the mixer itself.
#pragma once
#include <stdint.h>
#include <vector>

#include "sound/plugin.h"

const int32_t kPumpedRate = 44100;
const int32_t kPumpedFrames = 2048;
const int32_t kPumpedBytes = kPumpedFrames * 4;

struct PumpedEngine {
    int32_t wave = -1;
    PlugInRecord record;
    std::vector<int16_t> output;
};

// Starts the engine and fills `engine`; false when the engine does not start.
bool openPumpedEngine(PumpedEngine* engine);
// Sets the ten master equalisers to a fixed spread of bands, on or off.
void setTenMasterFilters(int32_t enabled);
