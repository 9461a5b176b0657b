// The OSS device behind libplug-dsp.so.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// 1 when the device can be opened for playback (or exists and is busy).
int32_t ossDevicePresent();
// The device functions of the backend table (output_backend.h) on a handle from ossOpen.
void* ossOpen(PlugInRecord* record, int32_t* bufferFrames);
void ossClose(void* device);
int32_t ossWrite(void* device, const uint8_t* data, int32_t bytes,
                 const std::atomic<int32_t>* stop);
int64_t ossQueuedFrames(void* device);
