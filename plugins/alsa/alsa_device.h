// The ALSA PCM device behind libplug-alsa.so.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// Keeps ALSA's own diagnostics off stderr.
void alsaSilenceLibrary();
// The device functions of the backend table (output_backend.h) on a handle from alsaOpen.
void* alsaOpen(PlugInRecord* record, int32_t* bufferFrames);
// Makes the device ready to be filled from empty again.
int32_t alsaPrepare(void* device);
// Discards what is queued.
void alsaDrop(void* device);
void alsaClose(void* device);
int32_t alsaWrite(void* device, const uint8_t* data, int32_t bytes,
                  const std::atomic<int32_t>* stop);
int64_t alsaQueuedFrames(void* device);
// The device's own delay, while it runs; -1 before it has started.
int64_t alsaDelayFrames(void* device);
