#include "plugins/common/playback_session.h"

#include <atomic>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugins/common/device_events.h"
#include "plugins/common/output_report.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"
#include "plugins/common/thread_priority.h"
#include "plugins/common/wall_pacer.h"

namespace {

// Longest single sleep while playing, so a command is seen quickly.
const double kMaxSleepSeconds = 0.005;
// How often a stopped thread looks for a new command.
const double kIdleSeconds = 0.01;
// How far a device that should pace itself may run ahead of the clock before it is paced by
// the clock instead; far more than clock drift gathers in hours of playing.
const double kUntrustedDeviceSeconds = 2.0;
// A device opens within milliseconds; one that takes longer has stopped answering (a sound
// server that accepted the connection and then froze).
const double kOpenSeconds = 3.0;
// How long the thread waits for the desktop's real-time service before it opens the device;
// the caller's wait for the open grows by as much.
const double kRealtimeServiceSeconds = 1.0;
// How long PLUG_EXIT waits for the thread to close the device before leaving it to finish on
// its own; the engine waits half a second after PLUG_EXIT in any case.
const double kCloseSeconds = 0.3;
// Between two attempts to open a lost device again: quick enough that sound comes back soon
// after the device does, rare enough to cost nothing while it is away.
const double kRetrySeconds = 0.5;
// The thread's name, so that its scheduling can be found and watched (ps, top, /proc).
const char kThreadName[] = "kla playback";

// What the caller's thread asks of the playback thread. Nonzero also tells a device write to
// give up early.
enum Command : int32_t { kPlay = 0, kPause = 1, kQuit = 2 };
enum OpenState : int32_t { kOpening = 0, kOpened = 1, kOpenFailed = 2 };

void sleepSeconds(double seconds) {
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
}

} // namespace

struct PlaybackSession {
    const OutputBackend* backend;
    PlugInRecord* record; // the engine's record, touched by the thread only around fillBuffer
    PlugInRecord format;  // the format the device was opened with; the thread's own
    int32_t bufferFrames; // device buffer length, from the thread's first open
    uint8_t* buffer;      // bufferSize bytes, handed to fillBuffer
    pthread_t thread;
    std::atomic<int32_t> command;
    std::atomic<int32_t> stops;   // counts stops, so that a stop and a quick start still flush
    std::atomic<int32_t> filling; // 1 while the thread is in or about to enter fillBuffer
    std::atomic<int32_t> openState;
    std::atomic<int32_t> finished;   // 1 once the thread has closed the device
    std::atomic<int32_t> references; // the caller's and the thread's
    std::atomic<int32_t> realtime;   // PLUG_REALTIME's answer, set before the device opens
};

namespace {

// The session whose playback thread this is; null on every other thread.
thread_local PlaybackSession* ownSession;

void release(PlaybackSession* session) {
    if (session->references.fetch_sub(1) != 1) return;
    free(session->buffer);
    delete session;
}

// Waits until the flag differs from the value, at most the given seconds; 1 when it does.
int32_t awaitChange(const std::atomic<int32_t>* flag, int32_t value, double seconds) {
    double deadline = pacerNow() + seconds;
    while (flag->load() == value) {
        if (pacerNow() > deadline) return 0;
        sleepSeconds(0.0005);
    }
    return 1;
}

// Opens the device again for exactly the format it had; null while it is not back.
void* reopenDevice(PlaybackSession* session, int32_t* bufferFrames) {
    const OutputBackend* backend = session->backend;
    PlugInRecord wanted = session->format;
    int32_t frames = 0;
    void* device = backend->open(&wanted, &frames);
    if (!device) return nullptr;
    if (wanted.rate != session->format.rate || wanted.channels != session->format.channels) {
        backend->close(device);
        plugErrorSet("%s: the device came back with another format", backend->plugName);
        return nullptr;
    }
    *bufferFrames = frames;
    return device;
}

// Fills a device opened again with the given frames of silence, a buffer at a time; 0 when
// the device fails meanwhile.
int32_t primeWithSilence(PlaybackSession* session, void* device, int32_t silentFrames) {
    const int32_t frames = session->format.frames;
    const int32_t bytes = frames * session->format.channels * 2;
    memset(session->buffer, 0, bytes);
    for (int32_t done = 0; done < silentFrames; done += frames) {
        if (!session->backend->write(device, session->buffer, bytes, &session->command)) {
            return 0;
        }
    }
    return 1;
}

// The latency of the buffer just handed over: the time since its mixing began plus what the
// device says is still ahead of its last frame.
void reportDelay(PlaybackSession* session, void* device, double mixed) {
    const OutputBackend* backend = session->backend;
    int64_t frames =
        backend->delayFrames ? backend->delayFrames(device) : backend->queuedFrames(device);
    if (frames < 0) return;
    reportLatency(pacerNow() - mixed +
                  static_cast<double>(frames) / static_cast<double>(session->format.rate));
}

// The playing part of the thread: runs until told to quit and closes the device, if it has
// one, at the end.
void playUntilQuit(PlaybackSession* session, void* device) {
    const OutputBackend* backend = session->backend;
    PlugInRecord* record = session->record;
    const int32_t frames = session->format.frames;
    const int32_t bytes = frames * session->format.channels * 2;
    int32_t aheadFrames = session->bufferFrames;
    int32_t seenStops = session->stops.load();
    int32_t playing = 0;      // 0 until the first buffer after a start
    int32_t needsPrepare = 0; // the device was flushed
    int32_t useClock = 1;     // the wall clock paces the loop
    double nextAttempt = 0.0; // when a lost device is looked for again
    WallPacer pacer;
    for (;;) {
        int32_t command = session->command.load(std::memory_order_acquire);
        if (command == kQuit) break;
        int32_t stops = session->stops.load(std::memory_order_acquire);
        if (stops != seenStops) {
            // Stopped since the last look: what is queued is dropped, even if playing again.
            seenStops = stops;
            if (device && backend->flush) backend->flush(device);
            needsPrepare = 1;
            playing = 0;
            continue;
        }
        if (command != kPlay) {
            playing = 0;
            sleepSeconds(kIdleSeconds);
            continue;
        }
        if (!playing) {
            // A start: the device is made ready and the pacing begins anew. What is still
            // queued from before a stop counts as already written ahead of the clock.
            if (device && needsPrepare && backend->prepare && !backend->prepare(device)) {
                backend->close(device);
                device = nullptr;
                deviceEventsSetLost(1);
            }
            needsPrepare = 0;
            useClock = !backend->pacedByDevice || !device;
            pacerReset(&pacer, pacerNow(), session->format.rate, frames, aheadFrames);
            if (useClock && device) pacerWrote(&pacer, backend->queuedFrames(device));
            playing = 1;
        }
        if (!device && pacerNow() >= nextAttempt) {
            // Lost: while the clock alone keeps the engine's time, the device is looked for
            // again now and then, and playing resumes on it as from a start.
            nextAttempt = pacerNow() + kRetrySeconds;
            device = reopenDevice(session, &aheadFrames);
            if (device) {
                // The schedule goes on as it was, so the clock keeps real time however often
                // the device is opened again (a fresh schedule would hand out a device
                // buffer's worth at once each time). The fresh device gets its cushion as
                // silence instead, and then plays from the schedule without a gap.
                useClock = !backend->pacedByDevice;
                pacerSetAhead(&pacer, aheadFrames);
                if (!primeWithSilence(session, device, aheadFrames)) {
                    backend->close(device);
                    device = nullptr;
                }
            }
            if (device) deviceEventsSetLost(0);
        }
        double wait = pacerWaitSeconds(&pacer, pacerNow());
        // A device said to pace itself that has taken seconds more than real time does not.
        if (!useClock && wait > kUntrustedDeviceSeconds) useClock = 1;
        if (useClock && wait > 0.0) {
            sleepSeconds(wait < kMaxSleepSeconds ? wait : kMaxSleepSeconds);
            continue;
        }
        // Entered only while playing is wanted; a stop waits for the flag to fall.
        session->filling.store(1);
        if (session->command.load() != kPlay) {
            session->filling.store(0);
            continue;
        }
        record->buffer = session->buffer;
        const double mixed = pacerNow();
        if (record->fillBuffer) {
            record->fillBuffer(record);
        } else {
            memset(session->buffer, 0, bytes);
        }
        session->filling.store(0);
        // Stopped from inside fillBuffer: that buffer is not played.
        if (session->command.load(std::memory_order_acquire) != kPlay) continue;
        pacerWrote(&pacer, frames);
        const int32_t underrunsBefore = reportUnderruns();
        if (device && !backend->write(device, session->buffer, bytes, &session->command)) {
            backend->close(device);
            device = nullptr;
            deviceEventsSetLost(1);
            reportLatency(-1.0);
            useClock = 1;
            nextAttempt = pacerNow() + kRetrySeconds;
            // A device that paces itself may have taken seconds ahead; none of it will play,
            // and the engine's time must not stand still for it.
            pacerDropLead(&pacer, pacerNow());
        }
        if (device && useClock && reportUnderruns() > underrunsBefore) {
            // The device ran dry: what the clock thinks it still holds is gone. A device that
            // cannot tell yet (a sound server's stream set up anew) holds this buffer.
            int64_t queued = backend->queuedFrames(device);
            pacerRefillDevice(&pacer, queued >= 0 ? queued : frames, pacerNow());
        }
        if (device) reportDelay(session, device, mixed);
        if (useClock && device) {
            pacerFollowDevice(&pacer, backend->queuedFrames(device), pacerNow());
        }
    }
    if (device) backend->close(device);
    // A device closed on purpose is not lost; the next one starts afresh.
    deviceEventsSetLost(0);
}

void* playbackThread(void* argument) {
    PlaybackSession* session = static_cast<PlaybackSession*>(argument);
    ownSession = session;
    pthread_setname_np(pthread_self(), kThreadName);
    // Real-time where the system grants it, so that a busy machine does not starve the device;
    // otherwise the thread plays on at normal priority.
    session->realtime.store(raiseThreadPriority(kRealtimeServiceSeconds),
                            std::memory_order_release);
    void* device = session->backend->open(&session->format, &session->bufferFrames);
    session->openState.store(device ? kOpened : kOpenFailed, std::memory_order_release);
    if (device) playUntilQuit(session, device);
    session->finished.store(1, std::memory_order_release);
    release(session);
    return nullptr;
}

// Leaves the thread to end by itself; it frees the session when it does.
void abandon(PlaybackSession* session) {
    session->command.store(kQuit);
    pthread_detach(session->thread);
    release(session);
}

} // namespace

PlaybackSession* sessionOpen(const OutputBackend* backend, PlugInRecord* record) {
    PlaybackSession* session = new PlaybackSession();
    session->backend = backend;
    session->record = record;
    session->format = *record;
    session->command.store(kPause);
    session->references.store(2);
    int result = pthread_create(&session->thread, nullptr, playbackThread, session);
    if (result != 0) {
        plugErrorSet("%s: cannot start the playback thread: %s", backend->plugName,
                     strerror(result));
        delete session;
        return nullptr;
    }
    const double openSeconds = kOpenSeconds + kRealtimeServiceSeconds;
    if (!awaitChange(&session->openState, kOpening, openSeconds)) {
        plugErrorSet("%s: the device did not open within %.0f s", backend->plugName, openSeconds);
        abandon(session);
        return nullptr;
    }
    if (session->openState.load(std::memory_order_acquire) != kOpened) {
        pthread_join(session->thread, nullptr);
        release(session);
        return nullptr;
    }
    record->rate = session->format.rate;
    record->channels = session->format.channels;
    record->frames = session->format.frames;
    record->buffers = session->format.buffers;
    recordFinishFormat(record);
    session->buffer = static_cast<uint8_t*>(calloc(1, record->bufferSize));
    if (!session->buffer) {
        plugErrorSet("out of memory for a %d-byte buffer", record->bufferSize);
        sessionClose(session);
        return nullptr;
    }
    return session;
}

int32_t sessionRealtime(const PlaybackSession* session) {
    return session->realtime.load(std::memory_order_acquire);
}

int32_t sessionStart(PlaybackSession* session) {
    int32_t paused = kPause;
    session->command.compare_exchange_strong(paused, kPlay, std::memory_order_release);
    return 1;
}

int32_t sessionStop(PlaybackSession* session) {
    int32_t play = kPlay;
    session->command.compare_exchange_strong(play, kPause);
    session->stops.fetch_add(1, std::memory_order_release);
    // From inside fillBuffer the current buffer is the last; otherwise wait until the thread
    // is out of fillBuffer, which takes no longer than one buffer's mixing.
    if (ownSession == session) return 1;
    while (session->filling.load()) sleepSeconds(0.0002);
    return 1;
}

void sessionClose(PlaybackSession* session) {
    session->command.store(kQuit);
    if (ownSession == session) {
        // From inside fillBuffer: the thread ends after it and frees the session itself.
        abandon(session);
        return;
    }
    while (session->filling.load()) sleepSeconds(0.0002);
    if (awaitChange(&session->finished, 0, kCloseSeconds)) {
        pthread_join(session->thread, nullptr);
        release(session);
        return;
    }
    abandon(session);
}
