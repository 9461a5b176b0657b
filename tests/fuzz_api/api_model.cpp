/*
 * Keeps the fuzzer's own record of the wave and sound handles that calls returned, in fixed arrays
 * with swap removal, and checks the engine against that record through its getter calls. The add
 * and remove functions follow each successful create, load or destroy. modelCheckHandles reads
 * back every held handle's pointers and settings. modelHeldPlaying is taken before a pump and
 * modelCheckPlayingCount after it, bounding the engine's playing counter. Any mismatch goes to
 * modelFail, which prints the failed condition and two numbers and aborts.
 */
#include "tests/fuzz_api/api_model.h"

#include <stdio.h>
#include <stdlib.h>

#include "sound/kla.h"

ApiModel model;

void modelFail(const char* what, int64_t a, int64_t b) {
    fprintf(stderr, "engine invariant broken: %s (%lld, %lld)\n", what, static_cast<long long>(a),
            static_cast<long long>(b));
    abort();
}

void modelAddWave(int32_t handle, int64_t bytes) {
    MODEL_CHECK(handle >= 0, handle, 0);
    // The second check number is the current count, so a report shows how many waves were held
    // when a handle came back twice.
    MODEL_CHECK(!modelHoldsWave(handle), handle, model.waveCount); // no aliasing
    // Once MODEL_MAX waves are held, a further handle is not recorded, so the model stops checking
    // it.
    if (model.waveCount == MODEL_MAX) return;
    model.waves[model.waveCount++] = ModelWave{handle, bytes};
}

void modelAddSound(int32_t handle, int32_t wave) {
    MODEL_CHECK(handle >= 0, handle, 0);
    MODEL_CHECK(!modelHoldsSound(handle), handle, model.soundCount);
    if (model.soundCount == MODEL_MAX) return;
    model.sounds[model.soundCount++] = ModelSound{handle, wave};
}

void modelRemoveSound(int32_t index) {
    // Swap removal: the last sound takes the freed slot, so indices into sounds are not stable
    // across a removal.
    model.sounds[index] = model.sounds[--model.soundCount];
}

void modelRemoveWave(int32_t index) {
    // Goes backwards because each removal moves the last sound into slot i, which has already been
    // visited.
    for (int32_t i = model.soundCount - 1; i >= 0; --i)
        if (model.sounds[i].wave == index) modelRemoveSound(i);
    int32_t last = --model.waveCount;
    // The last wave fills the freed slot, so sounds that pointed at the old last index are
    // renumbered below. When index is the last one, no sound still refers to it, because its
    // sounds were removed first.
    model.waves[index] = model.waves[last];
    for (int32_t i = 0; i < model.soundCount; ++i)
        if (model.sounds[i].wave == last) model.sounds[i].wave = index;
}

bool modelHoldsWave(int32_t handle) {
    for (int32_t i = 0; i < model.waveCount; ++i)
        if (model.waves[i].handle == handle) return true;
    return false;
}

bool modelHoldsSound(int32_t handle) {
    for (int32_t i = 0; i < model.soundCount; ++i)
        if (model.sounds[i].handle == handle) return true;
    return false;
}

void modelCheckHandles() {
    for (int32_t i = 0; i < model.waveCount; ++i) {
        void *start = nullptr, *end = nullptr;
        int32_t channels = 0;
        MODEL_CHECK(KLA_GET_WAVEPOINTERS(model.waves[i].handle, &start, &end, &channels) == 1,
                    model.waves[i].handle, i);
        // The span between the wave's pointers must still equal the byte size recorded at creation
        // or load.
        MODEL_CHECK(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start) ==
                        model.waves[i].bytes,
                    model.waves[i].bytes, channels);
    }
    for (int32_t i = 0; i < model.soundCount; ++i) {
        const ModelSound& s = model.sounds[i];
        void *waveStart = nullptr, *waveEnd = nullptr;
        KLA_GET_WAVEPOINTERS(model.waves[s.wave].handle, &waveStart, &waveEnd, nullptr);
        void *start = nullptr, *position = nullptr, *end = nullptr;
        MODEL_CHECK(KLA_GET_SOUNDPOINTERS(s.handle, &start, &position, &end) == 1, s.handle, i);
        auto* a = static_cast<uint8_t*>(waveStart);
        auto* b = static_cast<uint8_t*>(waveEnd);
        auto* p = static_cast<uint8_t*>(start);
        auto* q = static_cast<uint8_t*>(position);
        auto* e = static_cast<uint8_t*>(end);
        // A sound's start and end must be ordered and lie inside its wave. The position only has
        // to lie within the wave and may equal its end.
        MODEL_CHECK(a <= p && p <= e && e <= b, p - a, e - a);
        MODEL_CHECK(a <= q && q <= b, q - a, b - a);
        float speed = 0, volume = 0, pan = 0;
        int32_t loops = -1;
        MODEL_CHECK(KLA_GET_SOUNDSPEED(s.handle, &speed) == 1, s.handle, 0);
        // speed == speed rejects NaN; the speed must also be non-zero and within ±16383.
        MODEL_CHECK(speed == speed && speed != 0.0f && speed <= 16383.0f && speed >= -16383.0f,
                    static_cast<int64_t>(speed), 0);
        MODEL_CHECK(KLA_GET_SOUNDVOLUME(s.handle, &volume) == 1, s.handle, 0);
        MODEL_CHECK(volume == volume, s.handle, 0);
        MODEL_CHECK(KLA_GET_SOUNDPAN(s.handle, &pan) == 1, s.handle, 0);
        MODEL_CHECK(pan >= -1.0f && pan <= 1.0f, static_cast<int64_t>(pan * 1000), 0);
        // A loop count that is read back must never be negative, whatever was set.
        MODEL_CHECK(KLA_GET_SOUNDLOOPS(s.handle, &loops) == 1 && loops >= 0, loops, 0);
    }
}

int32_t modelHeldPlaying() {
    int32_t playing = 0;
    for (int32_t i = 0; i < model.soundCount; ++i) {
        int32_t loops = 0, paused = 0;
        // Return codes are ignored here; a failed read leaves loops at 0, so that sound counts as
        // not playing.
        KLA_GET_SOUNDLOOPS(model.sounds[i].handle, &loops);
        KLA_GET_SOUNDPAUSED(model.sounds[i].handle, &paused);
        if (loops > 0 && paused == 0) ++playing;
    }
    return playing;
}

void modelCheckPlayingCount(int32_t heldPlayingBefore) {
    int32_t playing = KLA_GET_PLAYINGSOUNDS();
    // Held sounds that were playing before the pump must still be counted. Beyond those, only
    // sounds started without a handle can add to the count.
    MODEL_CHECK(playing >= heldPlayingBefore, playing, heldPlayingBefore);
    MODEL_CHECK(playing <= heldPlayingBefore + model.unheldStarted, playing, model.unheldStarted);
}
