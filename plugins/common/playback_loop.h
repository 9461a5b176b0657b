// The playback thread every output plug-in runs between PLUG_START and PLUG_STOP: it asks the
// engine for one buffer at a time (fillBuffer) and hands it to the device, never faster than
// real time.
#pragma once
#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "sound/plugin.h"

// The device side the thread drives; both run on the playback thread only.
struct PlaybackDevice {
    // Writes all bytes, giving up early once *stop is set; 0 on a device failure.
    int32_t (*write)(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>* stop);
    // Frames written but not yet played, or -1 when the device cannot tell; must not block.
    int64_t (*queuedFrames)();
    // 1 when write blocks until the device has room, so the device's clock alone sets the
    // pace; otherwise the wall clock keeps the loop from running ahead.
    int32_t pacedByDevice;
};

struct PlaybackLoop {
    PlugInRecord* record;
    PlaybackDevice device;
    int32_t aheadFrames; // device buffer length in frames
    uint8_t* buffer;     // bufferSize bytes, handed to fillBuffer
    pthread_t thread;
    int32_t threadStarted; // 1 from a start until the thread is joined; caller's thread only
    std::atomic<int32_t> stopRequested;
};

// Prepares the loop for the record's format (allocates its buffer); 0 when out of memory.
int32_t playbackSetUp(PlaybackLoop* loop, PlugInRecord* record, PlaybackDevice device,
                      int32_t aheadFrames);
// 1 while the thread runs and has not been asked to stop.
int32_t playbackRunning(const PlaybackLoop* loop);
// Starts the thread unless it runs; 1 on success.
int32_t playbackStart(PlaybackLoop* loop);
// Stops the thread and waits for it, so fillBuffer is not called any more; returns 1. Called
// from inside fillBuffer it only asks the thread to end after the current buffer.
int32_t playbackStop(PlaybackLoop* loop);
// Stops the thread and frees the buffer.
void playbackTearDown(PlaybackLoop* loop);
