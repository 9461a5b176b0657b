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

struct KlaEngineState {
    char* plugInPath = nullptr; // malloc'ed; null until the start-up default is computed
    // A fixed array: an open plug-in keeps the address of its record, so entries never move.
    // Discovery loads at most one entry per candidate and KLA_EXIT empties the list.
    PlugInRecord plugIns[KLA_PLUGIN_CANDIDATES] = {};
    std::atomic<int32_t> plugInCount{0};
    std::atomic<int32_t> plugInIndex{-1};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> initialised{0};
    std::atomic<int32_t> playingSounds{0};
    std::atomic<int32_t> playingStreams{0};
    std::atomic<int32_t> playedBytes{0};
    std::atomic<float> masterVolume{1.0f};
    std::atomic<int32_t> maxChannels{128};
    std::atomic<KLA_CALLBACK> masterCallback{nullptr};
    std::atomic<int32_t> masterCallbackEnabled{0};
};
extern KlaEngineState klaEngine;

// The plug-in path, computing the start-up default (the executable's folder) if needed.
const char* klaPlugInPath();

// Registers the process-exit hook that stops the plug-in and shuts the engine down.
void klaRegisterExitHook();

// Copies text into a per-function result buffer that stays valid until the next call that
// uses the same buffer. Returns the buffer ("" if it cannot be allocated).
struct KlaTextResult {
    char* text;
    int64_t capacity;
};
const char* klaKeepText(KlaTextResult* result, const char* text, int64_t maxLength);
