// The first step of every loader: a fresh reason, the handle set to -1, and the engine's device.
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// Clears the calling thread's load error and sets *wave to -1. Returns the open device's
// record, or nullptr with the reason set when wave is null or the engine is not initialised.
PlugInRecord* klaLoadStart(int32_t* wave);
