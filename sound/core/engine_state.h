// The engine's global state: plug-ins, counters and master settings. Fields the mixer reads
// or writes on the plug-in's thread are atomics; the rest is touched by the API only.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/kla.h"
#include "sound/plugin.h"

// The candidate file names, tried in this order.
enum { KLA_PLUGIN_CANDIDATES = 3 };
extern const char* const klaPlugInCandidates[KLA_PLUGIN_CANDIDATES];
// The prefix of each candidate's device names (kla.h, "Devices"), in the same order.
extern const char* const klaPlugInPrefixes[KLA_PLUGIN_CANDIDATES];

// What the loader found in a loaded plug-in beside the six entry points of its record: which
// candidate it is, and its optional entry points (plugin.h), null where it has none.
struct KlaPlugInExtras {
    int32_t candidate;
    void* devices;
    void* setDevice;
    void* deviceState;
    void* realtime;
    void* underruns;
    void* latency;
};

struct KlaEngineState {
    char* plugInPath = nullptr; // malloc'ed; null until the start-up default is computed
    // A fixed array: an open plug-in keeps the address of its record, so entries never move.
    // Discovery loads at most one entry per candidate and KLA_EXIT empties the list.
    PlugInRecord plugIns[KLA_PLUGIN_CANDIDATES] = {};
    KlaPlugInExtras plugInExtras[KLA_PLUGIN_CANDIDATES] = {}; // beside plugIns, same index
    std::atomic<int32_t> plugInCount{0};
    std::atomic<int32_t> plugInIndex{-1};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> initialised{0};
    std::atomic<int32_t> playingSounds{0};
    std::atomic<int32_t> playingStreams{0};
    std::atomic<int32_t> playedBytes{0};
    std::atomic<float> masterVolume{1.0f};
    std::atomic<int32_t> maxChannels{128};
    std::atomic<int32_t> resampler{KLA_RESAMPLER_SINC}; // for sounds that have none of their own
    std::atomic<int32_t> ramps{1};                      // 1: gain changes ramp (KLA_SET_RAMPS)
    std::atomic<KLA_CALLBACK> masterCallback{nullptr};
    std::atomic<int32_t> masterCallbackEnabled{0};
};
extern KlaEngineState klaEngine;

// The plug-in path. Guarded by a lock of its own, so that a caller may read or set it on
// one thread while another thread reads it.
// A malloc'ed copy (the start-up default, the executable's folder, if none was set); null
// when memory runs out.
char* klaCopyPlugInPath();
// Replaces the path with a copy of the text; 0 when memory runs out (the path is kept).
int32_t klaReplacePlugInPath(const char* path);

// Registers the process-exit hook that stops the plug-in and shuts the engine down.
void klaRegisterExitHook();

// Text results are kept per calling thread, one per function: a text handed to one thread is
// never changed or freed by another thread's call.
enum KlaTextKind {
    KLA_TEXT_PLUGPATH,
    KLA_TEXT_PLUGNAME,
    KLA_TEXT_PLUGDEVICE,
    KLA_TEXT_PLUGERROR,
    KLA_TEXT_DEVICENAME,
    KLA_TEXT_DEVICEDESCRIPTION,
    KLA_TEXT_KINDS
};
// Copies text (at most maxLength bytes of it) into this thread's result of that kind, valid
// until this thread asks for the same kind again. Returns it ("" when memory runs out).
const char* klaKeepText(KlaTextKind kind, const char* text, int64_t maxLength);
