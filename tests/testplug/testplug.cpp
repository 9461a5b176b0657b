// An output plug-in for tests: instead of a sound card it captures every buffer. In pump
// mode the test calls fillBuffer by hand; in real-time mode a thread of its own calls it at
// the device's pace and the result can go to a WAV file. README.md lists its settings.
#include "tests/testplug/testplug_api.h"

#include "runtime/file.h"
#include "runtime/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// The one device of this library: started, stopRequested and buffers are atomics because the
// real-time thread and the test's thread both touch them, record is the engine's record from
// PLUG_INIT and buffer is this plug-in's own allocation of the true buffer size.
struct TestDevice {
    PlugInRecord* record;
    uint8_t* buffer;
    int32_t realtime;
    int32_t prefill;
    std::atomic<int32_t> started;
    std::atomic<int32_t> stopRequested;
    RtThread thread;
    int32_t wavFile;
    int64_t wavBytes;
    std::atomic<int64_t> buffers;
    // Text for PLUG_ERROR, set by a failing entry point and cleared by a successful INIT.
    char error[256];
};

TestDevice device = {nullptr, nullptr, 0, 0, {0}, {0}, {}, -1, 0, {0}, ""};

// Capture, log and the wait condition are shared with the test's thread.
std::mutex captureLock;
std::condition_variable bufferDone;
// Grows by doubling and outlives CLEAR and EXIT; only captureBytes is reset.
uint8_t* capture = nullptr;
int64_t captureBytes = 0;
int64_t captureCapacity = 0;
char logText[4096];
char logCopy[4096];

// 64 MiB, about six minutes of 16-bit stereo at 44100 Hz; buffers past it are still counted but
// not kept.
const int64_t kCaptureLimit = 64 << 20;

void logEntry(const char* name) {
    std::lock_guard<std::mutex> guard(captureLock);
    size_t used = strlen(logText);
    // Room is needed for the name, a space and the NUL; once the log is full, further names are
    // dropped.
    if (used + strlen(name) + 2 < sizeof logText) {
        strcat(logText, name);
        strcat(logText, " ");
    }
}

const char* setting(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

int32_t numberSetting(const char* name, int32_t fallback) {
    const char* value = getenv(name);
    // Unset or empty gives the fallback, while text that atoi cannot read gives 0, which INIT then
    // refuses for rate, channels and frames.
    return value && *value ? atoi(value) : fallback;
}

// This library's own file name, e.g. "libplug-alsa.so".
const char* ownFileName() {
    Dl_info info;
    // dladdr on one of this library's own symbols finds the file it was loaded from, so copies of
    // the plug-in loaded under different names can tell themselves apart.
    if (!dladdr(reinterpret_cast<void*>(&PLUG_ERROR), &info) || !info.dli_fname) return "";
    const char* slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

// 1 when KLA_TESTPLUG_FAIL names this entry point (and KLA_TESTPLUG_FAIL_ONLY, when set,
// names this library); the error text is kept for PLUG_ERROR.
int32_t forcedFailure(const char* entry) {
    if (strcmp(setting("KLA_TESTPLUG_FAIL"), entry) != 0) return 0;
    const char* only = setting("KLA_TESTPLUG_FAIL_ONLY");
    if (*only && strcmp(only, ownFileName()) != 0) return 0;
    const char* text = setting("KLA_TESTPLUG_ERROR");
    snprintf(device.error, sizeof device.error, "%s",
             *text ? text : "test plug-in: forced failure");
    return 1;
}

void putLittle(uint8_t* at, uint32_t value, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Written at INIT with a length of 0 and again at STOP and EXIT, so the sizes match the samples
// written so far; e.g. one second of 44100 Hz stereo gives data 176400 and RIFF 176436.
void writeWavHeader() {
    if (device.wavFile < 0) return;
    const PlugInRecord* r = device.record;
    uint8_t header[44];
    memcpy(header, "RIFF", 4);
    putLittle(header + 4, static_cast<uint32_t>(36 + device.wavBytes), 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    putLittle(header + 16, 16, 4);
    putLittle(header + 20, 1, 2);
    putLittle(header + 22, static_cast<uint32_t>(r->channels), 2);
    putLittle(header + 24, static_cast<uint32_t>(r->rate), 4);
    putLittle(header + 28, static_cast<uint32_t>(r->rate * r->frameSize), 4);
    putLittle(header + 32, static_cast<uint32_t>(r->frameSize), 2);
    putLittle(header + 34, 16, 2);
    memcpy(header + 36, "data", 4);
    putLittle(header + 40, static_cast<uint32_t>(device.wavBytes), 4);
    rtFileWriteAt(device.wavFile, 0, header, sizeof header);
}

void keep(const uint8_t* data, int32_t bytes) {
    {
        std::lock_guard<std::mutex> guard(captureLock);
        // Over the limit the buffer is dropped whole; a failed realloc leaves the old capture
        // untouched and drops this buffer too.
        if (captureBytes + bytes <= kCaptureLimit) {
            if (captureBytes + bytes > captureCapacity) {
                // Starts at 64 KiB and doubles until the buffer fits, e.g. 64 KiB holding 60 KiB
                // plus an 8 KiB buffer becomes 128 KiB.
                int64_t capacity = captureCapacity ? captureCapacity * 2 : 1 << 16;
                while (capacity < captureBytes + bytes) capacity *= 2;
                auto* grown = static_cast<uint8_t*>(realloc(capture, capacity));
                if (grown) {
                    capture = grown;
                    captureCapacity = capacity;
                }
            }
            if (captureBytes + bytes <= captureCapacity) {
                memcpy(capture + captureBytes, data, bytes);
                captureBytes += bytes;
            }
        }
        // Counted under the lock, so TESTPLUG_WAIT_BUFFERS, which tests the count under the same
        // lock, cannot miss the notify below.
        device.buffers.fetch_add(1);
    }
    bufferDone.notify_all();
    // Samples go after the 44-byte header, and wavBytes grows only on a full write, so a short
    // write is never counted in the header.
    if (device.wavFile >= 0 &&
        rtFileWriteAt(device.wavFile, 44 + device.wavBytes, data, bytes) == bytes)
        device.wavBytes += bytes;
}

void fillOne() {
    PlugInRecord* r = device.record;
    r->buffer = device.buffer;
    r->fillBuffer(r);
    // Keeps the record's bufferSize bytes, the size the engine was told.
    keep(device.buffer, r->bufferSize);
}

// Carries whole seconds: 980000000 ns plus a 46439909 ns buffer gives one more second and 26439909
// ns.
void addNanoseconds(timespec* t, int64_t ns) {
    int64_t total = t->tv_nsec + ns;
    t->tv_sec += total / 1000000000;
    t->tv_nsec = total % 1000000000;
}

// Paced by the wall clock: buffer n is due n buffer-lengths after the start. With prefill the
// device's buffers are filled at once first, as a sound card fills its empty queue on start.
void realtimeLoop(void*) {
    const PlugInRecord* r = device.record;
    // One buffer's length in ns, e.g. 2048 frames at 44100 Hz is 46439909 ns.
    int64_t bufferNs = static_cast<int64_t>(r->frames) * 1000000000 / r->rate;
    // Fills buffers - 1 at once, and the first loop pass fills one more before any wait, so the
    // engine has all its buffers drained right at the start.
    if (device.prefill)
        for (int32_t i = 1; i < r->buffers && !device.stopRequested.load(); ++i) fillOne();
    timespec due;
    // Deadlines are absolute from one start time, so time spent inside fillBuffer does not push
    // later buffers back.
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (!device.stopRequested.load()) {
        fillOne();
        addNanoseconds(&due, bufferNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
}

void stopThread() {
    // Nothing to do in pump mode or when no thread runs.
    if (!device.thread.running) return;
    device.stopRequested.store(1);
    rtThreadJoin(&device.thread);
}

} // namespace

// The entry points keep the C linkage and visibility of their declarations in sound/plugin.h
// and testplug_api.h.
int32_t PLUG_ISANY(PlugInRecord*) {
    logEntry("ISANY");
    return forcedFailure("isany") ? 0 : 1;
}

int32_t PLUG_INIT(PlugInRecord* record) {
    logEntry("INIT");
    if (forcedFailure("init")) return 0;
    // Environment values replace the engine's request before the check, so a test can force a
    // format the check refuses.
    record->rate = numberSetting("KLA_TESTPLUG_RATE", record->rate);
    record->channels = numberSetting("KLA_TESTPLUG_CHANNELS", record->channels);
    record->frames = numberSetting("KLA_TESTPLUG_FRAMES", record->frames);
    // As a real device would, it refuses what it cannot hold (at most 16 Mi frames a buffer).
    if (record->rate < 1 || record->frames < 1 || record->frames > (1 << 24) ||
        record->channels < 1 || record->channels > 2) {
        snprintf(device.error, sizeof device.error, "test plug-in: unusable format");
        return 0;
    }
    record->bits = 16;
    record->frameSize = record->channels * 2;
    record->bufferSize = record->frames * record->frameSize;
    // A plug-in that misreports its buffer, for the engine's checks of the record.
    int32_t reportedSize = numberSetting("KLA_TESTPLUG_BUFFERSIZE", record->bufferSize);
    record->isSigned = 1;
    device.realtime = strcmp(setting("KLA_TESTPLUG_MODE"), "realtime") == 0;
    device.prefill = numberSetting("KLA_TESTPLUG_PREFILL", 0) != 0;
    snprintf(record->plugName, sizeof record->plugName, "test capture");
    snprintf(record->deviceName, sizeof record->deviceName, "%s %s",
             device.realtime ? "real-time" : "pump", ownFileName());
    // A repeated INIT frees the previous buffer before allocating for the new size; calloc starts
    // it silent.
    free(device.buffer);
    device.buffer = static_cast<uint8_t*>(calloc(1, record->bufferSize));
    if (!device.buffer) {
        snprintf(device.error, sizeof device.error, "test plug-in: out of memory");
        return 0;
    }
    // Only now does the reported size go into the record; the allocation above used the true one.
    record->bufferSize = reportedSize;
    device.record = record;
    device.error[0] = 0;
    const char* wavPath = setting("KLA_TESTPLUG_WAV");
    device.wavFile = *wavPath ? rtFileCreate(wavPath) : -1;
    device.wavBytes = 0;
    writeWavHeader();
    return 1;
}

int32_t PLUG_START(void) {
    logEntry("START");
    if (!device.record || forcedFailure("start")) return 0;
    // A second START while running succeeds without a second thread.
    if (device.started.load()) return 1;
    // Cleared before the thread starts, or a stop from an earlier run would end the new loop at
    // once.
    device.stopRequested.store(0);
    if (device.realtime && !rtThreadStart(&device.thread, realtimeLoop, nullptr)) {
        snprintf(device.error, sizeof device.error, "test plug-in: no thread");
        return 0;
    }
    device.started.store(1);
    return 1;
}

int32_t PLUG_STOP(void) {
    logEntry("STOP");
    if (forcedFailure("stop")) return 0;
    // The thread is joined before the header is rewritten, so wavBytes is final.
    stopThread();
    device.started.store(0);
    writeWavHeader();
    return 1;
}

int32_t PLUG_EXIT(void) {
    // EXIT cannot be forced to fail, and it leaves the capture in place so a test can still read
    // it.
    logEntry("EXIT");
    stopThread();
    device.started.store(0);
    writeWavHeader();
    if (device.wavFile >= 0) rtFileClose(device.wavFile);
    device.wavFile = -1;
    free(device.buffer);
    device.buffer = nullptr;
    device.record = nullptr;
    return 1;
}

const char* PLUG_ERROR(void) {
    return device.error;
}

int32_t TESTPLUG_PUMP(int32_t buffers) {
    // Runs only in pump mode between START and STOP; otherwise nothing is filled and 0 is
    // returned.
    if (device.realtime || !device.started.load() || !device.record) return 0;
    int32_t done = 0;
    for (; done < buffers; ++done) fillOne();
    return done;
}

int64_t TESTPLUG_CAPTURE(const void** data) {
    std::lock_guard<std::mutex> guard(captureLock);
    // The pointer can move at the next keep's realloc, which is why it holds only until the next
    // pump.
    if (data) *data = capture;
    return captureBytes;
}

int64_t TESTPLUG_COPY_CAPTURE(void* destination, int64_t offset, int64_t size) {
    std::lock_guard<std::mutex> guard(captureLock);
    // Clamps to what was captured: with 1000 bytes, offset 900 and size 500 copy 100; a negative
    // offset, a size of 0 or less, or an offset at or past the end copies nothing.
    if (offset < 0 || size <= 0 || offset >= captureBytes) return 0;
    if (size > captureBytes - offset) size = captureBytes - offset;
    memcpy(destination, capture + offset, size);
    return size;
}

void TESTPLUG_CLEAR(void) {
    std::lock_guard<std::mutex> guard(captureLock);
    // Keeps the allocation and the buffer count, so TESTPLUG_WAIT_BUFFERS still counts from the
    // first buffer.
    captureBytes = 0;
}

int64_t TESTPLUG_BUFFERS(void) {
    return device.buffers.load();
}

int32_t TESTPLUG_WAIT_BUFFERS(int64_t buffers, int32_t timeoutMs) {
    // Returns at once when the count is already reached; after each wake the count is checked
    // again under the lock.
    std::unique_lock<std::mutex> guard(captureLock);
    return bufferDone.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [buffers] { return device.buffers.load() >= buffers; });
}

const char* TESTPLUG_LOG(void) {
    std::lock_guard<std::mutex> guard(captureLock);
    memcpy(logCopy, logText, sizeof logCopy);
    return logCopy;
}

PlugInRecord* TESTPLUG_RECORD(void) {
    return device.record;
}
