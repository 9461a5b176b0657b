// What sets one output plug-in apart from the others: its names and its device code. The six
// PLUG_ entry points are written once over this table (plugin_entry.cpp); each plug-in defines
// the table and nothing else of the contract.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

struct OutputBackend {
    const char* plugName;        // shown through the record's plugName
    const char* (*deviceName)(); // shown through the record's deviceName
    const char* notOpenText;     // the error of a start before the device was opened
    // PLUG_ISANY: 1 when the plug-in can be used here, else 0 with the error text set.
    int32_t (*present)();
    // Opens the device for the record's format and adjusts the record to what it accepted;
    // sets *bufferFrames to the device buffer length. 0 with the error text set on failure.
    int32_t (*open)(PlugInRecord* record, int32_t* bufferFrames);
    void (*close)();
    // Makes the device ready to be filled from empty again before a start; null when a start
    // needs nothing of the device.
    int32_t (*prepare)();
    // Discards what is queued after a stop; null when a stop leaves the queue alone.
    void (*flush)();
    // Writes all bytes, giving up early once *stop is set; 0 on a device failure.
    int32_t (*write)(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop);
    // Frames written but not yet played, or -1 when the device cannot tell; must not block.
    int64_t (*queuedFrames)();
    // 1 when write blocks until the device has room, so the device's clock alone sets the pace.
    int32_t pacedByDevice;
};

// Defined by each plug-in.
extern const OutputBackend outputBackend;
