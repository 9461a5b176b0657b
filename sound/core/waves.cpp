// Waves: blocks of device-format samples in the wave table.
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/core/sound_release.h"
#include "sound/core/tables.h"
#include "runtime/console.h"

#include <stdlib.h>

namespace {

// Stores byteLength before samples, because a non-null samples pointer is what marks the entry as
// taken for klaIsValidWave and the slot scan.
int32_t storeWave(uint8_t* samples, int32_t byteLength) {
    std::lock_guard<std::mutex> guard(klaTableLock);
    klaReclaimRetired();
    int32_t handle = klaTakeWaveSlot();
    if (handle < 0) return -1;
    KlaWave* wave = klaWaveAt(handle);
    wave->byteLength.store(byteLength);
    wave->samples.store(samples);
    return handle;
}

} // namespace

int32_t klaStoreWave(void* samples, int32_t byteLength) {
    // Failures give -1, the same value storeWave returns when the table cannot grow.
    if (!samples || byteLength < 1 || klaEngine.initialised.load() != 1) return -1;
    return storeWave(static_cast<uint8_t*>(samples), byteLength);
}

int32_t KLA_CREATE_WAVE(int32_t frames, int32_t* wave, void** data) {
    if (!wave || !data) return 0;
    PlugInRecord* device = klaOpenRecord();
    *wave = -1;
    if (!device || frames < 1) return 0;
    // 1000 frames of 16-bit stereo give 1000 * 2 * 2 = 4000 bytes. The 64-bit product lets the
    // next check refuse sizes over INT32_MAX.
    int64_t bytes = static_cast<int64_t>(frames) * (device->bits / 8) * device->channels;
    if (bytes < 1 || bytes > INT32_MAX) return 0;
    // calloc zero-fills, so a new wave starts as silence.
    auto* samples = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(bytes)));
    if (!samples) return 0;
    int32_t handle = storeWave(samples, static_cast<int32_t>(bytes));
    if (handle < 0) {
        // The block never reached the table, so it is freed here.
        free(samples);
        return 0;
    }
    *wave = handle;
    *data = samples;
    return 1;
}

int32_t KLA_DESTROY_WAVE(int32_t* handle) {
    if (!handle) return 0;
    std::lock_guard<std::mutex> guard(klaTableLock);
    if (!klaIsValidWave(*handle)) return 0;
    KlaWave* wave = klaWaveAt(*handle);
    uint8_t* samples = wave->samples.load();
    int32_t sounds = klaSoundCount();
    // Under klaTableLock, every valid or fading sound whose waveStart is this wave's block is
    // released before the block is retired.
    for (int32_t i = 0; i < sounds; ++i) {
        KlaSound* sound = klaValidSound(i);
        if (!sound) sound = klaFadingSound(i); // a destroyed sound still fading out stops too
        if (!sound || sound->waveStart.load() != samples) continue;
        if (!klaReleaseSound(sound)) rtConsoleWriteLine("!!! pointer value are corrupt !!!");
    }
    // The entry is cleared before the block goes to klaRetire, so the slot is free for the next
    // storeWave.
    wave->samples.store(nullptr);
    wave->byteLength.store(0);
    klaRetire(samples);
    klaReclaimRetired();
    *handle = -1;
    return 1;
}

int32_t KLA_GET_WAVELENGTH(int32_t handle, int32_t* milliseconds) {
    if (!milliseconds || !klaIsValidWave(handle)) return 0;
    PlugInRecord* device = klaOpenRecord();
    if (!device || device->frameSize <= 0 || device->rate <= 0) return 0;
    // Wide arithmetic: waves longer than 2147483 frames would overflow 32 bits.
    int64_t frames = klaWaveAt(handle)->byteLength.load() / device->frameSize;
    *milliseconds = static_cast<int32_t>(frames * 1000 / device->rate);
    return 1;
}

int32_t KLA_GET_WAVEPOINTERS(int32_t handle, void** start, void** end, int32_t* channels) {
    if (!klaIsValidWave(handle)) return 0;
    KlaWave* wave = klaWaveAt(handle);
    uint8_t* samples = wave->samples.load();
    // Each out pointer is optional; end is one past the wave's last byte.
    if (start) *start = samples;
    if (end) *end = samples + wave->byteLength.load();
    if (channels) {
        PlugInRecord* device = klaOpenRecord();
        *channels = device ? device->channels : 0;
    }
    return 1;
}
