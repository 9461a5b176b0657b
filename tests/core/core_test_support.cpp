/*
 * Shared helpers for the engine core tests: they open and close the engine on a plug-in folder,
 * bind the test plug-in's extra exports through the dynamic loader, fill waves with known 16-bit
 * samples, read the captured output back, and make and remove scratch folders. openEngine closes a
 * running engine first, so a test may call it again and again. Failures go through ADD_FAILURE, so
 * the calling test carries on with a null-filled plug, a -1 handle or a placeholder path.
 */
#include "core_test_support.h"

#include <dlfcn.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "sound/core/engine_state.h"
#include "sound/core/tables.h"

const char* testPlugFolder() {
    return WF_TESTPLUG_DIR "/";
}

const char* testPlugPairFolder() {
    return WF_TESTPLUG_PAIR_DIR "/";
}

TestPlug loadTestPlug(const char* folder, const char* fileName) {
    char path[4096];
    snprintf(path, sizeof path, "%s%s", folder, fileName);
    // RTLD_LOCAL keeps the library's symbols private. The handle is never closed, so the bound
    // pointers stay usable for the rest of the process.
    void* library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    TestPlug plug = {};
    if (!library) {
        ADD_FAILURE() << "cannot open " << path << ": " << dlerror();
        return plug;
    }
    // dlsym returns null for a missing export, so any member may be null; after a failed open
    // every member is null from the zero initialisation.
    plug.pump = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "TESTPLUG_PUMP"));
    plug.capture = reinterpret_cast<int64_t (*)(const void**)>(dlsym(library, "TESTPLUG_CAPTURE"));
    plug.copyCapture = reinterpret_cast<int64_t (*)(void*, int64_t, int64_t)>(
        dlsym(library, "TESTPLUG_COPY_CAPTURE"));
    plug.clear = reinterpret_cast<void (*)(void)>(dlsym(library, "TESTPLUG_CLEAR"));
    plug.buffers = reinterpret_cast<int64_t (*)(void)>(dlsym(library, "TESTPLUG_BUFFERS"));
    plug.waitBuffers =
        reinterpret_cast<int32_t (*)(int64_t, int32_t)>(dlsym(library, "TESTPLUG_WAIT_BUFFERS"));
    plug.log = reinterpret_cast<const char* (*)(void)>(dlsym(library, "TESTPLUG_LOG"));
    plug.record = reinterpret_cast<PlugInRecord* (*)(void)>(dlsym(library, "TESTPLUG_RECORD"));
    return plug;
}

void closeEngine() {
    // Only an initialised flag of exactly 1 triggers KLA_EXIT, so a second call, or a call before
    // any open, does nothing.
    if (klaEngine.initialised.load() == 1) KLA_EXIT();
}

int32_t openEngine(const char* folder, int32_t rate, int32_t channels, int32_t frames) {
    closeEngine();
    KLA_SET_PLUGPATH(folder);
    return KLA_INIT(rate, channels, 3, frames, -1);
}

int32_t openEngineUnlessOpen(int32_t rate, int32_t frames) {
    // The sample rate is not compared: an engine already open with 2 channels and the same frame
    // count is reused even when the rate differs.
    if (klaEngine.initialised.load() == 1 && KLA_GET_PLUGCHANNELS() == 2 &&
        KLA_GET_PLUGFRAMES() == frames)
        return 1;
    return openEngine(testPlugFolder(), rate, 2, frames);
}

void destroyAllWaves() {
    for (int32_t i = 0; i < klaWaveCount(); ++i) {
        int32_t handle = i;
        KLA_DESTROY_WAVE(&handle);
    }
}

int32_t makeWave(const std::vector<int16_t>& samples) {
    int32_t frameSize = KLA_GET_PLUGFRAMESIZE();
    int32_t handle = -1;
    void* data = nullptr;
    int32_t bytes = static_cast<int32_t>(samples.size() * sizeof(int16_t));
    // The frame count is bytes / frameSize, rounded down. For example, 600 samples are 1200 bytes,
    // which make 300 frames at a 4-byte frame size. A trailing partial frame is neither counted
    // nor copied.
    if (frameSize < 1 || !KLA_CREATE_WAVE(bytes / frameSize, &handle, &data)) {
        ADD_FAILURE() << "cannot create a wave";
        return -1;
    }
    memcpy(data, samples.data(), static_cast<size_t>(bytes / frameSize * frameSize));
    return handle;
}

std::vector<int16_t> rampSamples(int32_t count, int16_t first) {
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(first + i);
    return samples;
}

std::vector<int16_t> capturedSamples(const TestPlug& plug, int64_t first, int64_t count) {
    const void* data = nullptr;
    // capture returns a byte count, and halving it gives 16-bit samples. first and count are
    // clamped into the capture, so a request beyond it yields a shorter or an empty vector.
    int64_t total = plug.capture(&data) / 2;
    if (first > total) first = total;
    if (count < 0 || first + count > total) count = total - first;
    const int16_t* samples = static_cast<const int16_t*>(data);
    return std::vector<int16_t>(samples + first, samples + first + count);
}

std::string makeScratchFolder(const char* stem) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    // mkdtemp rewrites the XXXXXX in place, hence the writable, zero-terminated copy.
    if (!mkdtemp(path.data())) {
        ADD_FAILURE() << "cannot make a folder like " << pattern;
        return "/nonexistent/";
    }
    return std::string(path.data()) + "/";
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
} // namespace

void removeScratchFolder(const std::string& folder) {
    if (folder.empty() || folder == "/nonexistent/") return;
    // FTW_DEPTH visits a folder's contents before the folder, so remove meets only emptied
    // folders; FTW_PHYS does not follow symbolic links.
    nftw(folder.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}
