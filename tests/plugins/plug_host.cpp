// Drives one output plug-in directly, the way the engine does, with its own fillBuffer writing
// a sine tone. Exit status 0 when every check of the chosen mode holds.
//
//   plug_host <plugin.so> isany <expected 0|1>
//   plug_host <plugin.so> tone <frequency Hz> <seconds> [<channels> <rate>]
//   plug_host <plugin.so> lifecycle
//   plug_host <plugin.so> underrun
#include <atomic>
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sound/plugin.h"
#include "tests/plugins/host_support.h"
#include "tests/plugins/thread_count.h"

namespace {

// These are the six entry points resolved by loadPlugIn, which refuses a library lacking any of
// them, so the run modes call them without null checks.
struct PlugIn {
    PLUG_ISANY_FN isAny;
    PLUG_INIT_FN init;
    PLUG_START_FN start;
    PLUG_STOP_FN stop;
    PLUG_EXIT_FN exit;
    PLUG_ERROR_FN error;
};

// Shared between the test thread and the thread the plug-in calls fillSine on. The fields read
// from both sides are atomic, while phase and fills are only touched inside fillSine.
struct Tone {
    double frequency;
    int64_t toneFrames; // frames of tone, silence after them
    double phase;
    // This running total of written frames is polled by awaitFrames and gives fillSine the
    // position that decides between tone and silence.
    std::atomic<int64_t> framesFilled;
    std::atomic<int32_t> stopped; // 1 while PLUG_STOP has returned and no START since
    std::atomic<int32_t> fillsWhileStopped;
    std::atomic<int32_t> badBuffers; // buffer missing or of the wrong size
    int32_t stallAtFill;             // this fill (counted from 1) stalls; 0 = none
    // Counts only the calls that passed the buffer check; it is compared with stallAtFill.
    int32_t fills;
};

PlugIn plug;
PlugInRecord record;
// As a global it starts zeroed, so no mode stalls unless it sets stallAtFill.
Tone tone;
// A null from PLUG_ERROR becomes an empty string, so the result can be printed with %s and tested
// through its first character.
const char* errorText() {
    const char* text = plug.error();
    return text ? text : "";
}

void fillSine(PlugInRecord* r) {
    // This is counted before the buffer check, so a call after PLUG_STOP is caught even when its
    // buffer is bad.
    if (tone.stopped.load()) tone.fillsWhileStopped.fetch_add(1);
    // A rejected call writes nothing and leaves framesFilled alone, so it also holds back
    // awaitFrames.
    if (!r->buffer || r->bufferSize != r->frames * r->frameSize || r->bufferSize < 4) {
        tone.badBuffers.fetch_add(1);
        return;
    }
    // The 500 ms sleep comes before the write, so the plug-in waits that long for this one buffer.
    if (++tone.fills == tone.stallAtFill) sleepMs(500);
    int16_t* out = static_cast<int16_t*>(r->buffer);
    // After the check above, this equals r->frames.
    const int32_t frames = r->bufferSize / r->frameSize;
    int64_t position = tone.framesFilled.load();
    // For example, 440 Hz at 44100 Hz advances 2π × 440 / 44100 ≈ 0.0627 radians per frame.
    const double step = 2.0 * M_PI * tone.frequency / r->rate;
    for (int32_t i = 0; i < frames; i++) {
        int16_t sample = 0;
        // Frames at or past toneFrames are written as 0, which gives the silent tail, and the
        // phase stops there.
        if (position + i < tone.toneFrames) {
            // A peak of 16384 has an RMS near 11585, the level toneProblem accepts.
            sample = static_cast<int16_t>(lrint(16384.0 * sin(tone.phase)));
            tone.phase += step;
            // Wrapping keeps the phase small, so sin stays accurate over a long run.
            if (tone.phase > 2.0 * M_PI) tone.phase -= 2.0 * M_PI;
        }
        for (int32_t c = 0; c < r->channels; c++) out[i * r->channels + c] = sample;
    }
    // The count grows only after the buffer is written, so a waiter that sees it knows those
    // frames are in place.
    tone.framesFilled.fetch_add(frames);
}

int32_t loadPlugIn(const char* path) {
    // RTLD_NOW resolves the plug-in's undefined symbols at load time, so a missing dependency
    // fails here and not during playback.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    plug.isAny = reinterpret_cast<PLUG_ISANY_FN>(dlsym(library, "PLUG_ISANY"));
    plug.init = reinterpret_cast<PLUG_INIT_FN>(dlsym(library, "PLUG_INIT"));
    plug.start = reinterpret_cast<PLUG_START_FN>(dlsym(library, "PLUG_START"));
    plug.stop = reinterpret_cast<PLUG_STOP_FN>(dlsym(library, "PLUG_STOP"));
    plug.exit = reinterpret_cast<PLUG_EXIT_FN>(dlsym(library, "PLUG_EXIT"));
    plug.error = reinterpret_cast<PLUG_ERROR_FN>(dlsym(library, "PLUG_ERROR"));
    if (!plug.isAny || !plug.init || !plug.start || !plug.stop || !plug.exit || !plug.error) {
        fprintf(stderr, "%s lacks an entry point\n", path);
        return 0;
    }
    record.library = library;
    return 1;
}

// Opens the device the way the engine's KLA_INIT asks for it (44100 Hz, stereo, 3 x 2048).
int32_t requestedRate = 44100;
int32_t requestedChannels = 2;

// Fills in the request, lets PLUG_INIT write back what it opened, and then checks that record. It
// returns 0 only when PLUG_INIT fails; failed checks are counted but do not stop the run.
int32_t openDevice() {
    record.rate = requestedRate;
    record.bits = 16;
    record.channels = requestedChannels;
    record.buffers = 3;
    record.frames = 2048;
    record.plugArgument = -1;
    record.fillBuffer = fillSine;
    if (plug.init(&record) != 1) {
        fprintf(stderr, "PLUG_INIT failed: %s\n", errorText());
        return 0;
    }
    printf("plug=\"%s\" device=\"%s\" rate=%d channels=%d frames=%d buffers=%d frameSize=%d "
           "bufferSize=%d signed=%d\n",
           record.plugName, record.deviceName, record.rate, record.channels, record.frames,
           record.buffers, record.frameSize, record.bufferSize, record.isSigned);
    check(record.plugName[0] != 0 && record.deviceName[0] != 0, "names filled in");
    check(record.channels == 1 || record.channels == 2, "channels 1 or 2");
    check(record.rate >= 8000 && record.rate <= 192000, "a usable rate");
    // Two bytes per sample, because bits is set to 16.
    check(record.frameSize == record.channels * 2, "frameSize matches channels");
    check(record.bufferSize == record.frames * record.frameSize, "bufferSize matches frames");
    check(record.buffers >= 2, "at least two buffers");
    check(record.isSigned == 1, "signed samples");
    return 1;
}

int32_t start() {
    // This is cleared before PLUG_START, so fills from the new start are not counted as fills
    // while stopped.
    tone.stopped.store(0);
    int32_t result = plug.start();
    check(result == 1, "PLUG_START returns 1");
    return result;
}

void stop() {
    int32_t result = plug.stop();
    check(result == 1, "PLUG_STOP returns 1");
    // stopped is set only once PLUG_STOP has returned 1, so a fill that finishes during the stop
    // call itself is not counted.
    if (result == 1) tone.stopped.store(1);
}

// Waits until the plug-in has asked for the given number of frames; 0 on timeout.
int32_t awaitFrames(int64_t frames, double timeoutSeconds) {
    double deadline = now() + timeoutSeconds;
    while (tone.framesFilled.load() < frames) {
        if (now() > deadline) return 0;
        sleepMs(1);
    }
    return 1;
}

int runIsAny(int expected) {
    double begin = now();
    int32_t result = plug.isAny(&record);
    double seconds = now() - begin;
    printf("isany=%d seconds=%.3f error=\"%s\"\n", result, seconds, errorText());
    check(result == expected, "PLUG_ISANY gives the expected answer");
    check(seconds < 3.0, "PLUG_ISANY answers without hanging");
    return failures ? 1 : 0;
}

int runTone(double frequency, double seconds) {
    // Taken before any plug-in call, so a thread left behind by PLUG_ISANY or PLUG_INIT also shows
    // up.
    int32_t threadsBefore = countThreads();
    if (plug.isAny(&record) != 1) {
        fprintf(stderr, "PLUG_ISANY says no: %s\n", errorText());
        return 1;
    }
    if (!openDevice()) return 1;
    tone.frequency = frequency;
    // For example, 2 s at 44100 Hz gives 88200 frames of tone.
    tone.toneFrames = static_cast<int64_t>(seconds * record.rate);
    // Frames of silence asked for after the tone, so the tone has left the plug-in's buffers
    // before PLUG_STOP; 0.6 × 44100 = 26460 frames.
    const int64_t tailFrames = static_cast<int64_t>(0.6 * record.rate);
    double begin = now();
    if (start() != 1) return 1;
    int32_t reached = awaitFrames(tone.toneFrames, seconds * 3.0 + 5.0);
    double elapsed = now() - begin;
    check(reached, "the whole tone was asked for");
    // The result is not checked; the wait only gives the tail time to be asked for.
    awaitFrames(tone.toneFrames + tailFrames, 5.0);
    stop();
    int64_t filledAtStop = tone.framesFilled.load();
    // A fillBuffer call that comes late after PLUG_STOP has these 100 ms to show up in the count.
    sleepMs(100);
    plug.exit();
    printf("elapsed=%.3f tone=%.3f\n", elapsed, seconds);
    // The plug-in asks for at most the device buffer and one period ahead of time; beyond that
    // the tone cannot have been asked for faster than it plays (5 % allowed for the clocks).
    const double aheadSeconds =
        static_cast<double>(record.buffers + 1) * record.frames / record.rate;
    // With 3 buffers of 2048 frames at 44100 Hz the allowance is 4 × 2048 / 44100 ≈ 0.186 s, so a
    // 2 s tone must take at least 1.9 − 0.186 ≈ 1.71 s.
    check(elapsed >= seconds * 0.95 - aheadSeconds, "playback takes real time");
    // For example, a 2 s tone may take at most 5 s.
    check(elapsed <= seconds * 2.0 + 1.0, "playback keeps up with real time");
    check(tone.framesFilled.load() == filledAtStop, "no fillBuffer after PLUG_STOP");
    check(tone.fillsWhileStopped.load() == 0, "no fillBuffer after PLUG_STOP returned");
    check(tone.badBuffers.load() == 0, "every buffer set and of bufferSize bytes");
    check(countThreads() == threadsBefore, "no thread left after PLUG_EXIT");
    return failures ? 1 : 0;
}

// Runs three rounds of four stop and start cycles each. Round 0 ends with stop and exit, round 1
// with stop only, and round 2 stays playing until the stop and the two exits after the loop.
int runLifecycle() {
    int32_t threadsBefore = countThreads();
    if (plug.isAny(&record) != 1) {
        fprintf(stderr, "PLUG_ISANY says no: %s\n", errorText());
        return 1;
    }
    tone.frequency = 440.0;
    // The tone never ends, so every frame is a sine.
    tone.toneFrames = INT64_MAX;
    // Opened twice in a row, as a second KLA_INIT does after STOP and EXIT, and once more
    // without them.
    for (int round = 0; round < 3; round++) {
        if (!openDevice()) return 1;
        const int32_t buffer = record.frames;
        if (start() != 1) return 1;
        for (int cycle = 0; cycle < 4; cycle++) {
            // The target is two periods past the count at this moment, so each cycle needs fresh
            // playback.
            check(awaitFrames(tone.framesFilled.load() + 2 * buffer, 5.0),
                  "playback goes on after PLUG_START");
            stop();
            int64_t filled = tone.framesFilled.load();
            sleepMs(60);
            check(tone.framesFilled.load() == filled, "nothing is filled while stopped");
            // This goes to the plug-in directly rather than through stop(), so the stopped flag is
            // left as it is.
            check(plug.stop() == 1, "a second PLUG_STOP is harmless");
            if (start() != 1) return 1;
        }
        check(awaitFrames(tone.framesFilled.load() + buffer, 5.0), "plays after the cycles");
        if (round == 0) {
            stop();
            plug.exit();
        } else if (round == 1) {
            stop();
        }
    }
    stop();
    plug.exit();
    // The second PLUG_EXIT has no result to check; the run only has to survive it.
    plug.exit();
    check(plug.stop() == 1, "PLUG_STOP after PLUG_EXIT is harmless");
    check(tone.fillsWhileStopped.load() == 0, "no fillBuffer after PLUG_STOP returned");
    check(tone.badBuffers.load() == 0, "every buffer set and of bufferSize bytes");
    check(countThreads() == threadsBefore, "no thread left after PLUG_EXIT");
    printf("lifecycle frames=%lld threads=%d\n", static_cast<long long>(tone.framesFilled.load()),
           countThreads());
    return failures ? 1 : 0;
}

void* doNothing(void*) {
    return nullptr;
}

// Sanitizer runtimes start a helper thread of their own along with the first thread; start
// one before counting so that the counts compare like with like.
void warmUpThreads() {
    pthread_t thread;
    // The thread is joined, so it is gone again before anything is counted.
    if (pthread_create(&thread, nullptr, doNothing, nullptr) == 0) pthread_join(thread, nullptr);
}

// One fillBuffer call takes far longer than the device buffer; playback must go on afterwards
// without an error.
int runUnderrun() {
    // openDevice runs only when PLUG_ISANY gives 1.
    if (plug.isAny(&record) != 1 || !openDevice()) {
        fprintf(stderr, "cannot open the device: %s\n", errorText());
        return 1;
    }
    tone.frequency = 440.0;
    tone.toneFrames = INT64_MAX;
    tone.stallAtFill = 12;
    if (start() != 1) return 1;
    // With 2048-frame buffers, 12 × 2048 = 24576 frames; that count is reached only once the
    // stalled twelfth fill has written its buffer.
    const int64_t stallFrames = static_cast<int64_t>(tone.stallAtFill) * record.frames;
    check(awaitFrames(stallFrames, 10.0), "playback reaches the stall");
    // One more second's worth of frames (record.rate) has to follow the stall.
    check(awaitFrames(stallFrames + record.rate, 10.0), "playback goes on after the underrun");
    check(errorText()[0] == 0, "the underrun left no error");
    printf("underrun error=\"%s\" frames=%lld\n", errorText(),
           static_cast<long long>(tone.framesFilled.load()));
    stop();
    plug.exit();
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering writes out each printed line at once, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // This has to run before the first countThreads call in any mode.
    warmUpThreads();
    if (argc < 3 || !loadPlugIn(argv[1])) {
        fprintf(stderr,
                "usage: plug_host <plugin.so> isany <0|1> | tone <Hz> <s> [<channels> <rate>] | "
                "lifecycle | "
                "underrun\n");
        return 2;
    }
    const char* mode = argv[2];
    // isany with a wrong argument count falls through to the unknown-mode error.
    if (strcmp(mode, "isany") == 0 && argc == 4) return runIsAny(atoi(argv[3]));
    if (strcmp(mode, "tone") == 0 && (argc == 5 || argc == 7)) {
        if (argc == 7) {
            // These replace the 44100 Hz stereo defaults before openDevice reads them.
            requestedChannels = atoi(argv[5]);
            requestedRate = atoi(argv[6]);
        }
        return runTone(atof(argv[3]), atof(argv[4]));
    }
    if (strcmp(mode, "lifecycle") == 0) return runLifecycle();
    if (strcmp(mode, "underrun") == 0) return runUnderrun();
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
