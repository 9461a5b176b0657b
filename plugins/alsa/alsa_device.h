// The ALSA PCM device behind libplug-alsa.so.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// The device named by KLA_ALSA_DEVICE, or "default".
const char* alsaDeviceName();
// Keeps ALSA's own diagnostics off stderr.
void alsaSilenceLibrary();
// Opens the device for the record's format and adjusts the record to what it accepted;
// sets *bufferFrames to the device buffer length. 0 with the error text set on failure.
int32_t alsaOpen(PlugInRecord* record, int32_t* bufferFrames);
// Makes the device ready to be filled from empty again.
int32_t alsaPrepare();
// Discards what is queued.
void alsaDrop();
void alsaClose();
int32_t alsaWrite(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop);
int64_t alsaQueuedFrames();
