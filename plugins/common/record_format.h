// Shared handling of the plug-in record's format fields.
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// Brings the requested rate, channels, frames and buffers into the range any device can be
// asked for; returns 0 (with the error text set) when the sample width is not 16 bits.
int32_t recordSanitiseRequest(PlugInRecord* record);
// Fills frameSize, bufferSize and isSigned from the record's channels and frames.
void recordFinishFormat(PlugInRecord* record);
// Copies the plug-in and device names, cut to fit and zero-terminated.
void recordSetNames(PlugInRecord* record, const char* plugName, const char* deviceName);
