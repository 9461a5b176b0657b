// The playback stream on the sound server behind libplug-arts.so.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// Opens a playback stream for the record's format; sets *bufferFrames to its target length.
// 0 with the error text set on failure.
int32_t streamOpen(PlugInRecord* record, int32_t* bufferFrames);
// Drops what is queued on the server.
void streamFlush();
void streamClose();
int32_t streamWrite(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop);
int64_t streamQueuedFrames();
