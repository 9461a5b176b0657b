// The soak's heap measure against what a held-up mixer leaves the engine holding: with the test
// plug-in in pump mode the mixer runs only when the test pumps, so a sound callback can keep it
// inside one buffer while the API goes on. Sounds started then take new records (the sound
// table grows past a chunk), the mixer gives them back with their channel buffers kept, and
// blocks retired meanwhile make the retired list's array grow. All of that is the engine's by
// design: the heap beyond it must stay as it was, and the records must be taken again before
// the table grows further.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sound/core/deferred_free.h"
#include "sound/core/tables.h"
#include "sound/kla.h"
#include "tests/core/core_test_support.h"
#include "tests/support/loud_skip.h"
#include "tests/soak/heap_measure.h"

namespace {

// A device buffer of 1,024 frames, as in the soak: its channel buffers (4,608 bytes) are not a
// size ThreadSanitizer's allocator has a class for.
const int32_t kFrames = 1024;
// Past the first chunk of the sound table (256 records).
const int32_t kSoundsWhileHeld = 300;
// Past the retired list's first array (64 entries).
const int32_t kWavesRetiredWhileHeld = 200;

std::mutex gateLock;
std::condition_variable gateChanged;
bool mixerInside = false;
bool mixerReleased = false;

// A sound callback that keeps the mixer inside fillBuffer until the test lets it go.
void holdMixer(void*, int32_t, int32_t) {
    std::unique_lock<std::mutex> guard(gateLock);
    mixerInside = true;
    gateChanged.notify_all();
    gateChanged.wait(guard, [] { return mixerReleased; });
}

int32_t recordsInUse() {
    int32_t used = 0;
    for (int32_t i = 0; i < klaSoundCount(); ++i)
        if (klaSoundAt(i)->waveStart.load()) ++used;
    return used;
}

TEST(HeapMeasure, WhatAHeldUpMixerLeavesTheEngineHoldingIsNotCountedAsGrowth) {
    if (!heapJudged()) WF_SKIP("malloc's per-thread caches are on; set GLIBC_TUNABLES");
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, kFrames), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    ASSERT_NE(plug.pump, nullptr);
    int32_t held = makeWave(rampSamples(2 * 4 * kFrames));
    int32_t brief = makeWave(rampSamples(2 * 64));
    int32_t gate = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(held, 0, 1.0f, 1.0f, 0.0f, &gate), 1);
    ASSERT_EQ(KLA_SET_MAXCHANNELS(256), 1);
    ASSERT_EQ(plug.pump(1), 1);
    // The process's first thread besides main leaves 384 bytes in use under ThreadSanitizer
    // (measured; kept for the threads after it), so one comes and goes before the figures.
    std::thread([] {}).join();
    ASSERT_EQ(klaRetiredCount(), 0);
    const long long heldBefore = engineHeldBytes();
    const long long restBefore = heapInUse() - heldBefore;

    ASSERT_EQ(KLA_SET_SOUNDCALLBACK(gate, holdMixer), 1);
    ASSERT_EQ(KLA_ENABLE_SOUNDCALLBACK(gate), 1);
    std::thread mixer([&] { plug.pump(1); });
    {
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait(guard, [] { return mixerInside; });
    }
    // No assertion may return while the mixer is held (its thread would never be joined).
    int32_t started = 0, retired = 0;
    for (int32_t i = 0; i < kSoundsWhileHeld; ++i)
        started += KLA_PLAY_WAVE(brief, 1, 1.0f, 1.0f, 0.0f, nullptr);
    for (int32_t i = 0; i < kWavesRetiredWhileHeld; ++i) {
        int32_t handle = -1;
        void* samples = nullptr;
        if (KLA_CREATE_WAVE(64, &handle, &samples) == 1) retired += KLA_DESTROY_WAVE(&handle);
    }
    const int32_t waiting = klaRetiredCount();
    {
        std::lock_guard<std::mutex> guard(gateLock);
        mixerReleased = true;
    }
    gateChanged.notify_all();
    mixer.join();
    ASSERT_EQ(started, kSoundsWhileHeld);
    ASSERT_EQ(retired, kWavesRetiredWhileHeld);
    EXPECT_EQ(waiting, kWavesRetiredWhileHeld) << "the mixer was not held up";
    // The gate's record goes back through the API (without its channel buffer); the next
    // buffers play the brief sounds to their end, and the mixer gives their records back.
    ASSERT_EQ(KLA_DESTROY_SOUND(&gate), 1);
    for (int pass = 0; pass < 4 && recordsInUse() > 0; ++pass) ASSERT_EQ(plug.pump(1), 1);
    ASSERT_EQ(klaRetiredCount(), 0);
    ASSERT_EQ(recordsInUse(), 0);
    ASSERT_GT(klaSoundCount(), 256) << "the sound table did not grow past its first chunk";
    const long long heldAfter = engineHeldBytes();
    const long long restAfter = heapInUse() - heldAfter;

    EXPECT_GE(heldAfter - heldBefore, kSoundsWhileHeld * (4LL * kFrames + 512))
        << "the engine was expected to keep a channel buffer per record the mixer gave back";
    EXPECT_EQ(restAfter, restBefore) << "the heap beyond the engine's holdings moved from "
                                     << restBefore << " to " << restAfter << " bytes";

    // The records the mixer gave back are free for the next sounds: the table does not grow.
    const int32_t table = klaSoundCount();
    for (int32_t i = 0; i < kSoundsWhileHeld; ++i)
        ASSERT_EQ(KLA_PLAY_WAVE(brief, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
    EXPECT_EQ(klaSoundCount(), table) << "records given back by the mixer were not reused";
    for (int pass = 0; pass < 4 && recordsInUse() > 0; ++pass) ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(KLA_DESTROY_WAVE(&brief), 1);
    EXPECT_EQ(KLA_DESTROY_WAVE(&held), 1);
    closeEngine();
}

} // namespace
