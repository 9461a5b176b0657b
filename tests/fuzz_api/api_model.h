// What the API fuzzer expects of the engine: the waves and sounds it holds handles for, and the
// invariants checked after every step. A broken invariant aborts with a message (libFuzzer
// then keeps the input).
#pragma once
#include <stdint.h>

enum { MODEL_MAX = 64 };

struct ModelSound {
    int32_t handle;
    int32_t wave; // index into ApiModel::waves
};

struct ModelWave {
    int32_t handle;
    int64_t bytes;
};

struct ApiModel {
    ModelWave waves[MODEL_MAX];
    int32_t waveCount;
    ModelSound sounds[MODEL_MAX];
    int32_t soundCount;
    int32_t unheldStarted; // sounds started without a handle since the last check of the count
    int32_t filtersTouched;
    int32_t streamPlaying;
};

extern ApiModel model;

[[noreturn]] void modelFail(const char* what, int64_t a, int64_t b);
#define MODEL_CHECK(condition, a, b)                                                               \
    do {                                                                                           \
        if (!(condition)) modelFail(#condition, (a), (b));                                         \
    } while (0)

// Bookkeeping of successful calls.
void modelAddWave(int32_t handle, int64_t bytes);
void modelAddSound(int32_t handle, int32_t wave);
// Removes a wave and every sound on it.
void modelRemoveWave(int32_t index);
void modelRemoveSound(int32_t index);
bool modelHoldsWave(int32_t handle);
bool modelHoldsSound(int32_t handle);

// Every held wave and sound is valid and distinct, and each sound's range lies in its wave.
void modelCheckHandles();
// The counter after a pump: at least the held sounds that play, at most all that may.
void modelCheckPlayingCount(int32_t heldPlayingBefore);
// Held sounds that would be mixed now.
int32_t modelHeldPlaying();
