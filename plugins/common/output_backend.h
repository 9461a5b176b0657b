// What sets one output plug-in apart from the others: its names and its device code. The
// PLUG_ entry points are written once over this table (plugin_entry.cpp); each plug-in defines
// the table and nothing else of the contract.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/plugin.h"

// The device functions run on the playback thread only (playback_session.h); each works on the
// handle that open returned.
struct OutputBackend {
    const char* plugName;        // shown through the record's plugName
    const char* (*deviceName)(); // shown through the record's deviceName
    const char* notOpenText;     // the error of a start before the device was opened
    // PLUG_ISANY: 1 when the plug-in can be used here, else 0 with the error text set.
    int32_t (*present)();
    // Opens the device for the record's format and adjusts the record's rate, channels, frames
    // and buffers to what it accepted; sets *bufferFrames to the device buffer length. The
    // device's handle, or null with the error text set. Gives up within a few seconds.
    void* (*open)(PlugInRecord* record, int32_t* bufferFrames);
    void (*close)(void* device);
    // Makes the device ready to be filled from empty again after a flush; null when it needs
    // nothing. 0 with the error text set when the device is gone.
    int32_t (*prepare)(void* device);
    // Discards what is queued after a stop; null when a stop leaves the queue alone.
    void (*flush)(void* device);
    // Writes all bytes, giving up early once *stop is nonzero; 0 with the error text set when
    // the device has failed or gone away.
    int32_t (*write)(void* device, const uint8_t* data, int32_t bytes,
                     const std::atomic<int32_t>* stop);
    // Frames written but not yet played, or -1 when the device cannot tell; must not block.
    int64_t (*queuedFrames)(void* device);
    // 1 when write waits until the device has room, so the device's clock alone sets the pace;
    // otherwise the wall clock keeps the playback thread from running ahead.
    int32_t pacedByDevice;
    // The devices the plug-in can open (plugin.h, PLUG_DEVICES); null: only its default.
    int32_t (*listDevices)(PLUG_DEVICE_FOUND found, void* context);
    // The device the next open uses (PLUG_SETDEVICE); null: only its default. Caller's thread.
    int32_t (*chooseDevice)(const char* name);
    // Looks for changes in the list of devices without waiting, when the plug-in can see them
    // as they happen (device_events.h counts them); null when it cannot. Any program thread.
    void (*watchDevices)();
    // Frames until the last frame written leaves the device, as the device reports it, or -1
    // when it cannot tell; must not block. Null: queuedFrames tells it.
    int64_t (*delayFrames)(void* device);
};

// Defined by each plug-in.
extern const OutputBackend outputBackend;
