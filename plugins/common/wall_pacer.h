// Keeps a playback thread from producing audio faster than real time, also on devices that
// accept data at once (ALSA's "null"), while following a device clock that runs slightly fast.
#pragma once
#include <stdint.h>

struct WallPacer {
    double startSeconds;   // monotonic time at which frame 0 is due
    int64_t framesWritten; // frames handed to the device since the reset
    int32_t rate;          // frames per second
    int64_t aheadFrames;   // how far the device may be filled ahead of the clock
    int32_t periodFrames;  // frames per device buffer
};

// Monotonic clock in seconds.
double pacerNow();
// Begins a schedule at now; aheadFrames as in pacerSetAhead.
void pacerReset(WallPacer* pacer, double now, int32_t rate, int32_t periodFrames,
                int64_t aheadFrames);
// How far the device may be filled ahead of the clock: its buffer, one period when 0 or less.
// The schedule goes on as it is, so a device opened again mid-play takes its own buffer's
// lead without moving the clock.
void pacerSetAhead(WallPacer* pacer, int64_t aheadFrames);
// Seconds to wait before the next buffer may be produced; 0 means now. After a stall longer
// than the device buffer the schedule restarts from now instead of rushing to catch up.
double pacerWaitSeconds(WallPacer* pacer, double now);
void pacerWrote(WallPacer* pacer, int64_t frames);
// The device that held what was written ahead is gone, and that audio with it: a lead beyond
// the device buffer is forgotten, so the clock runs on from now instead of waiting it out.
void pacerDropLead(WallPacer* pacer, double now);
// Given the frames still queued in the device (-1 when unknown), lets the schedule follow a
// device that plays faster than the clock; the drift taken per buffer is capped at 0.1 % so a
// device that swallows everything at once is still paced by the clock.
void pacerFollowDevice(WallPacer* pacer, int64_t queuedFrames, double now);
// The device ran dry and holds only the given frames (-1 when unknown: nothing changes): the
// schedule goes on from what it holds, so the device is filled again at once instead of at the
// clock's pace, which would leave it silent for a whole buffer.
void pacerRefillDevice(WallPacer* pacer, int64_t queuedFrames, double now);
