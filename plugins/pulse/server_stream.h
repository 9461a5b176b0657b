// The playback stream on the sound server behind libplug-arts.so: the server's asynchronous
// API on a main loop of the stream's own, run by the playback thread whenever it waits, so
// that every wait is bounded and a server that stops answering holds nothing up for long.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// The device functions of the backend table (output_backend.h) on a handle from streamOpen.
// Opens a playback stream for the record's format; sets *bufferFrames to its target length.
void* streamOpen(PlugInRecord* record, int32_t* bufferFrames);
// Drops what is queued on the server.
void streamFlush(void* stream);
void streamClose(void* stream);
// Waits for room on the server as it plays, so the server's clock paces the playback thread.
int32_t streamWrite(void* stream, const uint8_t* data, int32_t bytes,
                    const std::atomic<int32_t>* stop);
int64_t streamQueuedFrames(void* stream);
// The server's latency of the stream in frames (what is queued plus the sink's own delay).
int64_t streamDelayFrames(void* stream);
