// The sound server's sinks: listed, chosen, and watched for changes (libplug-arts.so).
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// The sink chosen with PLUG_SETDEVICE; null while the default is chosen, so that the stream
// goes to the server's default sink and the server moves it when the default changes.
const char* serverChosenSink();
// The device name for the record: the chosen sink, or "default output".
const char* serverDeviceName();
// PLUG_DEVICES: "default" (following the server's default sink), then every sink with its
// description.
int32_t serverListDevices(PLUG_DEVICE_FOUND found, void* context);
// PLUG_SETDEVICE: null, "" or "default" for the default; otherwise a sink name (the server
// looks it up when the stream opens; control characters are refused).
int32_t serverChooseDevice(const char* name);
// Counts sinks added and removed and a changed default sink (device_events.h): runs, without
// waiting, what the server has sent since the last call on a connection kept for it.
void serverWatchDevices();
