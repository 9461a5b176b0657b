// Sounds: playing instances of waves in the sound table.
#include "sound/core/channel_buffer.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/core/sound_release.h"
#include "sound/core/sound_rules.h"
#include "sound/core/spatial_settings.h"
#include "sound/core/tables.h"
#include "sound/core/voice_settings.h"
#include "runtime/console.h"

#include <math.h>
#include <stdlib.h>

namespace {

[[noreturn]] void allocationFailed() {
    rtConsoleWaitKey();
    exit(1);
}

struct SoundStart {
    int32_t loops;
    float speed, volume, pan;
    int32_t hasHandle;
};

// Takes a slot and points it at the wave. The record is marked as held while it is filled
// so that the mixer cannot free it before the loop count is set; the loop count is written
// last, after the play range. Returns the handle (-1 when no plug-in is open); ends the
// process when memory runs out.
int32_t startSound(int32_t waveHandle, const SoundStart& start) {
    std::unique_lock<std::mutex> guard(klaTableLock);
    PlugInRecord* device = klaOpenRecord();
    if (!device || !klaIsValidWave(waveHandle)) return -1; // closed or destroyed meanwhile
    klaReclaimRetired();
    int32_t handle = klaTakeSoundSlot();
    if (handle < 0) {
        guard.unlock();
        allocationFailed();
    }
    KlaSound* sound = klaSoundAt(handle);
    KlaWave* wave = klaWaveAt(waveHandle);
    uint8_t* samples = wave->samples.load();
    int32_t byteLength = wave->byteLength.load();

    // A buffer from an earlier, smaller device format is replaced.
    if (!klaFitChannelBuffer(sound, device->bufferSize)) {
        guard.unlock();
        allocationFailed();
    }

    sound->hasHandle.store(1);
    klaSetLoops(sound, 0);
    klaBeginRangeWrite(sound);
    sound->waveStart.store(samples);
    sound->playPosition.store(samples);
    sound->waveEnd.store(samples + byteLength);
    sound->loopStart.store(samples);
    sound->loopEnd.store(samples + byteLength);
    klaEndRangeWrite(sound);

    klaSetVoiceCallback(&sound->voice, nullptr);
    sound->speed.store(start.speed);
    sound->resampler.store(-1);
    klaResetPlacement(&sound->placement);
    sound->voice.volume.store(start.volume);
    sound->paused.store(0);
    sound->muted.store(0);
    sound->released.store(0);
    sound->voice.ramp.fresh.store(1); // a sound starts at its gains, without a ramp
    klaStorePan(&sound->voice, start.pan);
    klaSetLoops(sound, start.loops);
    sound->hasHandle.store(start.hasHandle, std::memory_order_release);
    return handle;
}

// KLA_DESTROY_SOUND of a sound that is heard while ramps are on and output runs: the handle
// goes at once; the sound is stopped as a destroy stops it and handed to the mixer, which
// fades it out and then frees the record like a finished sound without handle. The record
// is not taken again before (its waveStart stays set). False when the sound is released at
// once instead.
bool fadeOut(KlaSound* sound) {
    if (klaEngine.ramps.load() == 0 || klaEngine.running.load() != 1 ||
        !klaRampAudible(&sound->voice.ramp) ||
        sound->channelBuffer.load() != sound->bufferCheck.load())
        return false;
    sound->released.store(1);
    if (klaLoops(sound) > 0) {
        sound->paused.store(1);
        klaSetLoops(sound, 0);
    }
    sound->hasHandle.store(0, std::memory_order_release);
    return true;
}

} // namespace

int32_t KLA_PLAY_WAVE(int32_t wave, int32_t loops, float speed, float volume, float pan,
                      int32_t* handle) {
    if (!klaIsValidWave(wave)) return 0;
    SoundStart start;
    start.loops = loops < 1 ? INT32_MAX : loops;
    start.speed = klaClampSpeed(speed);
    // Taken as given, but not-a-number would silence the mix for good: 0, as the setter does.
    start.volume = volume != volume ? 0.0f : volume;
    start.pan = pan;
    start.hasHandle = handle ? 1 : 0;
    int32_t sound = startSound(wave, start);
    if (sound < 0) return 0;
    if (handle) *handle = sound;
    return 1;
}

int32_t KLA_CREATE_SOUND(int32_t wave, int32_t* handle) {
    if (!handle || !klaIsValidWave(wave)) return 0;
    SoundStart start = {0, 1.0f, 1.0f, 0.0f, 1};
    int32_t sound = startSound(wave, start);
    if (sound < 0) return 0;
    *handle = sound;
    return 1;
}

int32_t KLA_PLAY_SOUND(int32_t handle, int32_t loops) {
    std::lock_guard<std::mutex> guard(klaTableLock);
    KlaSound* sound = klaValidSound(handle);
    if (!sound) return 0;
    klaBeginRangeWrite(sound);
    sound->playPosition.store(sound->waveStart.load());
    klaEndRangeWrite(sound);
    sound->voice.ramp.fresh.store(1);
    klaSetLoops(sound, loops < 1 ? INT32_MAX : loops);
    return 1;
}

int32_t KLA_DESTROY_SOUND(int32_t* handle) {
    if (!handle) return 0;
    std::lock_guard<std::mutex> guard(klaTableLock);
    KlaSound* sound = klaValidSound(*handle);
    if (!sound) return 0;
    if (!fadeOut(sound))
        klaReleaseSound(sound); // a buffer that is not intact is left without a word
    klaReclaimRetired();
    *handle = -1;
    return 1;
}

int32_t KLA_GET_SOUNDLENGTH(int32_t handle, int32_t* milliseconds) {
    KlaSound* sound = klaValidSound(handle);
    PlugInRecord* device = klaOpenRecord();
    if (!sound || !milliseconds || !device || device->frameSize <= 0) return 0;
    *milliseconds =
        klaSoundLength(sound->loopEnd.load() - sound->loopStart.load(), device->frameSize,
                       device->rate, sound->speed.load(), klaLoops(sound));
    return 1;
}

int32_t KLA_GET_SOUNDPOINTERS(int32_t handle, void** start, void** position, void** end) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound) return 0;
    if (start) *start = sound->loopStart.load();
    if (position) *position = sound->playPosition.load();
    if (end) *end = sound->loopEnd.load();
    return 1;
}

int32_t KLA_SET_SOUNDPOINTERS(int32_t handle, void* start, void* position, void* end) {
    std::lock_guard<std::mutex> guard(klaTableLock);
    KlaSound* sound = klaValidSound(handle);
    PlugInRecord* device = klaOpenRecord();
    if (!sound || !device) return 0;
    KlaSoundRange range;
    range.waveStart = sound->waveStart.load();
    range.waveEnd = sound->waveEnd.load();
    range.loopStart = sound->loopStart.load();
    range.loopEnd = sound->loopEnd.load();
    range.position = sound->playPosition.load();
    klaMovePlayRange(&range, static_cast<uint8_t*>(start), static_cast<uint8_t*>(position),
                     static_cast<uint8_t*>(end), device->frameSize);
    klaBeginRangeWrite(sound);
    sound->loopStart.store(range.loopStart);
    sound->loopEnd.store(range.loopEnd);
    sound->playPosition.store(range.position);
    klaEndRangeWrite(sound);
    return 1;
}
