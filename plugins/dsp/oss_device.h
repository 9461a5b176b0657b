// The OSS device behind libplug-dsp.so.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// The device named by KLA_OSS_DEVICE, or "/dev/dsp".
const char* ossDevicePath();
// 1 when the device can be opened for playback (or exists and is busy).
int32_t ossDevicePresent();
// Opens the device for the record's format and adjusts the record to what it accepted;
// sets *bufferFrames to the device buffer length. 0 with the error text set on failure.
int32_t ossOpen(PlugInRecord* record, int32_t* bufferFrames);
void ossClose();
int32_t ossWrite(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop);
int64_t ossQueuedFrames();
