// The playback thread of an output plug-in. It lives from PLUG_INIT to PLUG_EXIT and alone
// touches the device: it opens it, asks the engine for one buffer at a time (fillBuffer) and
// hands it on, never faster than real time, flushes it after a stop and closes it at the end.
// The caller's thread only sets a command and waits, and never longer than a bound for the
// device, so a device or sound server that stops answering cannot hang PLUG_STOP or PLUG_EXIT.
// When the device goes away while playing, the thread keeps the engine's clock running and
// opens the device again in the background until it is back.
#pragma once
#include <stdint.h>

#include "plugins/common/output_backend.h"
#include "sound/plugin.h"

struct PlaybackSession;

// Opens the backend's device for the record's format on a new playback thread and adjusts
// the record to what the device accepted (rate, channels, frames, buffers); the thread waits,
// stopped. Null with the error text set when the device does not open in time.
PlaybackSession* sessionOpen(const OutputBackend* backend, PlugInRecord* record);
// How the thread is scheduled, as PLUG_REALTIME reports it (sound/plugin.h); set before the
// device opened, so valid once sessionOpen has returned the session.
int32_t sessionRealtime(const PlaybackSession* session);
// Lets the thread play. Returns 1: it only hands the thread its command, so nothing can fail
// here (a device lost later is opened again by the thread).
int32_t sessionStart(PlaybackSession* session);
// Returns once fillBuffer is not called any more (at once when called from inside it); the
// device is flushed afterwards on the playback thread. Returns 1.
int32_t sessionStop(PlaybackSession* session);
// Ends the thread and closes the device. Waits a bounded time for it; a thread held up by its
// device is left to finish on its own and frees what it holds when it does.
void sessionClose(PlaybackSession* session);
