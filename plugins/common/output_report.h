// What an output plug-in tells the engine about its device beyond the record: the underruns
// counted since PLUG_INIT and the latency of the last buffer handed over. Written by the
// playback thread, read from any thread through the optional entry points (plugin_entry.cpp).
#pragma once
#include <stdint.h>

// Starts a new count at PLUG_INIT; the latency is unknown until the first buffer.
void reportReset();
// One more underrun; safe from any thread.
void reportUnderrun();
// The underruns since the last reportReset, or -1 once the device has said it cannot count.
int32_t reportUnderruns();
// Marks the count as unknown: the device keeps none.
void reportUnderrunsUnknown();
// The seconds from the mixing of the last buffer until its last sample leaves the device.
void reportLatency(double seconds);
// The last value given to reportLatency; negative while unknown.
double reportedLatency();
