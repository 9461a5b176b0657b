// The mixer: produces every output buffer on the plug-in's thread.
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// Called by the plug-in once per device buffer (its address goes into the record).
void klaFillBuffer(PlugInRecord* record);

// Saturating mix of n channel buffers into output, in list order (nothing when n < 2).
void klaMixChannels(void* output, void* const* list, int32_t n, int32_t nBytes);
