// The playback thread's scheduling: real-time round-robin at a modest priority, by the
// process's own right where it has one, else granted by the desktop's real-time service.
#pragma once
#include <stdint.h>

// Raises the calling thread; waits at most the given seconds for the service. Returns what
// it got, as PLUG_REALTIME reports it (sound/plugin.h): PLUG_REALTIME_OWN, PLUG_REALTIME_RTKIT
// or, where neither was possible, PLUG_REALTIME_NONE (the thread plays on at normal priority).
int32_t raiseThreadPriority(double serviceSeconds);
