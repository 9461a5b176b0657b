// The mixer on another thread: API calls never wait for it, blocks it may still read are
// freed only after it has moved on, and a long random workload against a real-time mixer
// stays clean (run under ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <time.h>
#include <vector>

#include "core_test_support.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine_state.h"
#include "sound/core/tables.h"

namespace {

void clearWaves() {
    for (int32_t i = 0; i < klaWaveCount(); ++i) {
        int32_t handle = i;
        KLA_DESTROY_WAVE(&handle);
    }
}

// A sound callback that holds the mixer until the test lets it go.
std::mutex gateLock;
std::condition_variable gateChanged;
bool mixerInside = false;
bool mixerReleased = false;

void holdMixer(void* buffer, int32_t channels, int32_t frames) {
    std::unique_lock<std::mutex> guard(gateLock);
    mixerInside = true;
    gateChanged.notify_all();
    gateChanged.wait(guard, [] { return mixerReleased; });
    // Still using the channel buffer after the API has destroyed the sound.
    memset(buffer, 0, static_cast<size_t>(frames) * channels * 2);
}

TEST(Concurrency, ApiDoesNotWaitForABusyMixerAndFreesLater) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 256), 1);
    // A destroyed sound's buffer is given back at once (with ramps on, a sound still heard
    // fades out first and keeps its buffer; ramps_test.cpp covers that release).
    KLA_SET_RAMPS(0);
    TestPlug plug = loadTestPlug(testPlugFolder());
    int32_t wave = makeWave(rampSamples(2 * 1000));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    ASSERT_EQ(KLA_SET_SOUNDCALLBACK(sound, holdMixer), 1);
    ASSERT_EQ(KLA_ENABLE_SOUNDCALLBACK(sound), 1);

    std::thread mixer([&] { plug.pump(1); });
    {
        std::unique_lock<std::mutex> guard(gateLock);
        gateChanged.wait(guard, [] { return mixerInside; });
    }
    // The mixer is inside fillBuffer: every call below must return without it.
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    EXPECT_EQ(klaRetiredCount(), 1) << "the channel buffer waits for the mixer";
    ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
    EXPECT_EQ(klaRetiredCount(), 2) << "so do the samples";
    int32_t other = makeWave(rampSamples(64));
    EXPECT_EQ(KLA_PLAY_WAVE(other, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
    EXPECT_EQ(klaRetiredCount(), 2);
    {
        std::lock_guard<std::mutex> guard(gateLock);
        mixerReleased = true;
    }
    gateChanged.notify_all();
    mixer.join();
    EXPECT_EQ(KLA_DESTROY_WAVE(&other), 1);
    EXPECT_EQ(klaRetiredCount(), 0) << "freed once the mixer has left";
    KLA_SET_RAMPS(1);
    closeEngine();
}

// The mixer takes no lock of the API's: with the table lock held and a record's range in the
// middle of a rewrite, a buffer is still mixed (the half-written record is left out).
TEST(Concurrency, MixerNeverWaitsForTheApi) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 256), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    int32_t steady = makeWave(std::vector<int16_t>(2 * 4096, 100));
    int32_t moving = makeWave(std::vector<int16_t>(2 * 4096, 20));
    int32_t sound = -1;
    KLA_PLAY_WAVE(steady, 0, 1.0f, 1.0f, 0.0f, nullptr);
    KLA_PLAY_WAVE(moving, 0, 1.0f, 1.0f, 0.0f, &sound);
    plug.clear();
    int64_t before = plug.buffers();
    std::atomic<int32_t> pumped{0};
    {
        std::lock_guard<std::mutex> guard(klaTableLock);
        klaBeginRangeWrite(klaSoundAt(sound));
        std::thread mixer([&] { pumped.store(plug.pump(1)); });
        EXPECT_TRUE(plug.waitBuffers(before + 1, 20000)) << "the mixer waited for the API";
        mixer.join();
        klaEndRangeWrite(klaSoundAt(sound));
    }
    EXPECT_EQ(pumped.load(), 1);
    EXPECT_EQ(capturedSamples(plug), std::vector<int16_t>(512, 100));
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug, 512), std::vector<int16_t>(512, 120)) << "mixed again";
    clearWaves();
    closeEngine();
}

std::atomic<int64_t> callbackCalls{0};
std::atomic<int32_t> lastSample{0};
void countCall(void* buffer, int32_t, int32_t) {
    lastSample.store(static_cast<const int16_t*>(buffer)[0]); // the buffer is readable
    callbackCalls.fetch_add(1);
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A pan moved from full left to full right while buffers are mixed: every buffer is panned
// with the old pair of gains or the new one, never with one gain of each (a pair in which
// neither gain is 1 would leave both channels at full level, or silence both). Ramps are off,
// so that every buffer holds one pair only.
TEST(Concurrency, APanMovedWhileMixingGivesTheOldPairOrTheNew) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 4), 1);
    KLA_SET_RAMPS(0);
    TestPlug plug = loadTestPlug(testPlugFolder());
    int32_t wave = makeWave(std::vector<int16_t>(2 * 64, 10000));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, -1.0f, &sound), 1);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> moves{0};
    std::thread mover([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            KLA_SET_SOUNDPAN(sound, 1.0f);
            KLA_SET_SOUNDPAN(sound, -1.0f);
            moves.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int64_t buffers = 0, mixed = 0;
    const int64_t kBuffers = 1000000;
    for (int64_t round = 0; round < kBuffers / 1000 && mixed == 0; ++round) {
        plug.clear();
        ASSERT_EQ(plug.pump(1000), 1000);
        std::vector<int16_t> out = capturedSamples(plug);
        for (size_t f = 0; f + 1 < out.size(); f += 2) {
            bool oldPair = out[f] == 10000 && out[f + 1] == 0;
            bool newPair = out[f] == 0 && out[f + 1] == 10000;
            if (!oldPair && !newPair) ++mixed;
        }
        buffers += 1000;
    }
    stop.store(true);
    mover.join();
    printf("%lld buffers mixed while the pan moved %lld times\n", static_cast<long long>(buffers),
           static_cast<long long>(moves.load()));
    EXPECT_GT(moves.load(), 0);
    EXPECT_EQ(mixed, 0) << "frames panned with one gain of the old pair and one of the new";
    KLA_DESTROY_SOUND(&sound);
    KLA_DESTROY_WAVE(&wave);
    KLA_SET_RAMPS(1);
    closeEngine();
}

// A real-time plug-in thread mixes while this thread creates, plays, pauses, re-points and
// destroys waves and sounds for a few seconds, growing both tables past a chunk.
TEST(Concurrency, StressAgainstARealTimeMixer) {
    setenv("KLA_TESTPLUG_MODE", "realtime", 1);
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 64), 1);
    unsetenv("KLA_TESTPLUG_MODE");
    TestPlug plug = loadTestPlug(testPlugFolder());
    int64_t buffersBefore = plug.buffers();

    std::mt19937 random(99);
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
    std::vector<int32_t> waves, sounds;
    const float speeds[] = {1.0f, 1.5f, 0.5f, -1.0f, -2.0f, 7.0f};
    int64_t operations = 0;
    size_t mostWaves = 0, mostSounds = 0;
    double end = now() + 3.0;
    while (now() < end || operations < 2000) {
        ++operations;
        // Grow for a while (up to a few chunks' worth), then shrink, then grow again.
        bool growing = (operations / 1500) % 2 == 0 && waves.size() < 700 && sounds.size() < 900;
        int32_t op = pick(14);
        if (waves.empty() || (growing && op < 3)) {
            int32_t frames = 1 + pick(3000);
            int32_t handle = -1;
            void* data = nullptr;
            ASSERT_EQ(KLA_CREATE_WAVE(frames, &handle, &data), 1);
            int16_t* samples = static_cast<int16_t*>(data);
            for (int32_t i = 0; i < frames * 2; ++i) samples[i] = static_cast<int16_t>(i * 37);
            waves.push_back(handle);
        } else if (!growing && op < 2) {
            size_t at = pick(static_cast<int32_t>(waves.size()));
            EXPECT_EQ(KLA_DESTROY_WAVE(&waves[at]), 1);
            waves.erase(waves.begin() + static_cast<long>(at));
        } else if (op < 6) {
            int32_t wave = waves[pick(static_cast<int32_t>(waves.size()))];
            int32_t handle = -1;
            bool keep = growing || pick(2) == 0;
            ASSERT_EQ(
                KLA_PLAY_WAVE(wave, pick(4), speeds[pick(6)], 0.5f, 0.3f, keep ? &handle : nullptr),
                1);
            if (keep) {
                sounds.push_back(handle);
                if (pick(4) == 0) {
                    KLA_SET_SOUNDCALLBACK(handle, countCall);
                    KLA_ENABLE_SOUNDCALLBACK(handle);
                }
            }
        } else if (!sounds.empty()) {
            size_t at = pick(static_cast<int32_t>(sounds.size()));
            int32_t sound = sounds[at];
            void *start, *finish;
            switch (op) {
            case 6:
                KLA_SET_SOUNDPAUSED(sound, pick(2));
                break;
            case 7:
                KLA_SET_SOUNDMUTED(sound, pick(2));
                break;
            case 8:
                if (KLA_GET_SOUNDPOINTERS(sound, &start, nullptr, &finish)) {
                    auto* a = static_cast<uint8_t*>(start);
                    int64_t span = static_cast<uint8_t*>(finish) - a;
                    KLA_SET_SOUNDPOINTERS(sound, a + pick(static_cast<int32_t>(span + 1)), nullptr,
                                          a + pick(static_cast<int32_t>(span + 1)));
                }
                break;
            case 9:
                KLA_SET_SOUNDSPEED(sound, speeds[pick(6)]);
                KLA_SET_SOUNDVOLUME(sound, pick(3) * 0.7f);
                KLA_SET_SOUNDPAN(sound, pick(3) - 1.0f);
                break;
            case 10:
                KLA_PLAY_SOUND(sound, pick(3));
                break;
            case 11:
                KLA_SET_SOUNDLOOPS(sound, pick(3));
                break;
            case 12:
                KLA_SET_MAXCHANNELS(1 + pick(256));
                break;
            default:
                if (!growing || pick(3) == 0) {
                    KLA_DESTROY_SOUND(&sounds[at]); // may already be gone with its wave
                    sounds.erase(sounds.begin() + static_cast<long>(at));
                }
            }
        }
        mostWaves = std::max(mostWaves, waves.size());
        mostSounds = std::max(mostSounds, sounds.size());
    }
    EXPECT_GT(klaWaveCount(), 256) << "the wave table grew past its first chunk";
    EXPECT_GT(klaSoundCount(), 256) << "the sound table grew past its first chunk";
    EXPECT_TRUE(plug.waitBuffers(buffersBefore + 20, 10000)) << "the mixer kept running";
    EXPECT_GT(callbackCalls.load(), 0);
    printf("%lld operations, %lld buffers mixed meanwhile, tables %d waves / %d sounds\n",
           static_cast<long long>(operations),
           static_cast<long long>(plug.buffers() - buffersBefore), klaWaveCount(), klaSoundCount());
    clearWaves();
    closeEngine();
    EXPECT_EQ(klaRetiredCount(), 0);
}

} // namespace
