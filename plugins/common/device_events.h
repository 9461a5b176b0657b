// What PLUG_DEVICESTATE reports: a counter of device events and whether the open device is
// lost. Written by the playback thread and a plug-in's device watch, read by any thread.
#pragma once
#include <stdint.h>

// Counts one event: a device added or removed, the system's default changed.
void deviceEventsCount();
// The open device is lost (1) or back (0); counts an event when that changes.
void deviceEventsSetLost(int32_t lost);
// The counter, never falling; sets *lost (when not null) to the lost flag.
int32_t deviceEventsRead(int32_t* lost);
