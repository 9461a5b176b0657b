#include "plugins/common/playback_loop.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugins/common/plug_error.h"
#include "plugins/common/wall_pacer.h"

namespace {

// Longest single sleep, so a stop request is seen quickly.
const double kMaxSleepSeconds = 0.005;
// How far a device that should pace itself may run ahead of the clock before it is paced by
// the clock instead; far more than clock drift gathers in hours of playing.
const double kUntrustedDeviceSeconds = 2.0;
// Below the sound server's own real-time threads.
const int kPriorityAboveMinimum = 2;

void sleepSeconds(double seconds) {
    timespec pause{};
    pause.tv_nsec = static_cast<long>(seconds * 1e9);
    nanosleep(&pause, nullptr);
}

// Where the system allows it, the thread gets a real-time priority so that a busy machine does
// not starve the device; otherwise it stays as it is.
void raisePriority() {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_RR) + kPriorityAboveMinimum;
    pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
}

// Set on the playback thread itself, which must neither join nor start itself.
thread_local int32_t onPlaybackThread;

void* playbackThread(void* argument) {
    onPlaybackThread = 1;
    raisePriority();
    PlaybackLoop* loop = static_cast<PlaybackLoop*>(argument);
    PlugInRecord* record = loop->record;
    const int32_t bytes = record->bufferSize;
    const int32_t frames = record->frames;
    int32_t deviceFailed = 0;
    // The pacer counts what was written in any case; whether the loop waits for it depends on
    // whether the device sets the pace itself.
    int32_t useClock = !loop->device.pacedByDevice;
    WallPacer pacer;
    pacerReset(&pacer, pacerNow(), record->rate, frames, loop->aheadFrames);
    // What is still queued from before a stop counts as already written ahead of the clock.
    if (useClock) pacerWrote(&pacer, loop->device.queuedFrames());
    while (!loop->stopRequested.load(std::memory_order_acquire)) {
        double wait = pacerWaitSeconds(&pacer, pacerNow());
        // A device said to pace itself that has taken seconds more than real time does not.
        if (!useClock && wait > kUntrustedDeviceSeconds) useClock = 1;
        if (useClock && wait > 0.0) {
            sleepSeconds(wait < kMaxSleepSeconds ? wait : kMaxSleepSeconds);
            continue;
        }
        record->buffer = loop->buffer;
        if (record->fillBuffer) {
            record->fillBuffer(record);
        } else {
            memset(loop->buffer, 0, bytes);
        }
        // Stopped from inside fillBuffer: the device may be closed already.
        if (loop->stopRequested.load(std::memory_order_acquire)) break;
        // A device that failed for good is left alone; the clock alone then keeps the
        // engine's time running so that sounds still end.
        if (!deviceFailed && !loop->device.write(loop->buffer, bytes, &loop->stopRequested)) {
            deviceFailed = 1;
            useClock = 1;
        }
        pacerWrote(&pacer, frames);
        if (useClock && !deviceFailed) {
            pacerFollowDevice(&pacer, loop->device.queuedFrames(), pacerNow());
        }
    }
    return nullptr;
}

void joinEnded(PlaybackLoop* loop) {
    if (!loop->threadStarted) return;
    pthread_join(loop->thread, nullptr);
    loop->threadStarted = 0;
}

} // namespace

int32_t playbackSetUp(PlaybackLoop* loop, PlugInRecord* record, PlaybackDevice device,
                      int32_t aheadFrames) {
    // A thread that was stopped from inside fillBuffer is collected here at the latest.
    if (!onPlaybackThread) joinEnded(loop);
    loop->record = record;
    loop->device = device;
    loop->aheadFrames = aheadFrames;
    loop->threadStarted = 0;
    loop->stopRequested.store(0);
    loop->buffer = static_cast<uint8_t*>(calloc(1, record->bufferSize));
    if (!loop->buffer) {
        plugErrorSet("out of memory for a %d-byte buffer", record->bufferSize);
        return 0;
    }
    return 1;
}

int32_t playbackRunning(const PlaybackLoop* loop) {
    return (onPlaybackThread || loop->threadStarted) && !loop->stopRequested.load();
}

int32_t playbackStart(PlaybackLoop* loop) {
    if (onPlaybackThread) {
        // Stopped and restarted from inside fillBuffer: keep the thread going.
        loop->stopRequested.store(0, std::memory_order_release);
        return 1;
    }
    if (loop->threadStarted && !loop->stopRequested.load()) return 1;
    joinEnded(loop);
    if (!loop->buffer) {
        plugErrorSet("playback started before the device was opened");
        return 0;
    }
    loop->stopRequested.store(0, std::memory_order_release);
    int result = pthread_create(&loop->thread, nullptr, playbackThread, loop);
    if (result != 0) {
        plugErrorSet("cannot start the playback thread: %s", strerror(result));
        return 0;
    }
    loop->threadStarted = 1;
    return 1;
}

int32_t playbackStop(PlaybackLoop* loop) {
    loop->stopRequested.store(1, std::memory_order_release);
    // From inside fillBuffer the thread ends after the current buffer; the next start or stop
    // from outside collects it.
    if (!onPlaybackThread) joinEnded(loop);
    return 1;
}

void playbackTearDown(PlaybackLoop* loop) {
    playbackStop(loop);
    // From inside fillBuffer the buffer is still in use; it is left to the process.
    if (onPlaybackThread) return;
    free(loop->buffer);
    loop->buffer = nullptr;
}
