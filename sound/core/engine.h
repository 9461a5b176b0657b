// The engine core's internal interface for the layers above it (loaders, dsp, stream, output).
#pragma once
#include <stdint.h>
#include "sound/plugin.h"

// The opened plug-in's record (its device format), or nullptr when no plug-in is open.
PlugInRecord* klaOpenRecord();

// 1 after KLA_INIT opened a plug-in.
int32_t klaIsInitialised();

// Stores a finished block of device-format samples in the wave table by the slot rule and
// takes ownership of it (it must come from malloc/calloc; freed by KLA_DESTROY_WAVE or
// KLA_EXIT). Returns the wave handle, or -1 (samples not taken) when it cannot be stored.
int32_t klaStoreWave(void* samples, int32_t byteLength);
