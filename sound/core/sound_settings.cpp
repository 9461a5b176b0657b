// Per-sound setters, getters and callbacks: single fields, no table lock needed.
#include "sound/core/tables.h"
#include "sound/core/voice_settings.h"

namespace {

// Reads one atomic field of a valid sound through a member pointer. It returns 0 without touching
// *out when the handle is invalid or out is null, else 1.
template <typename Value>
int32_t readField(int32_t handle, std::atomic<Value> KlaSound::*field, Value* out) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound || !out) return 0;
    *out = (sound->*field).load();
    return 1;
}

// Stores the value exactly as given, with no clamping. Callers that need a range clamp first, as
// the speed setter does.
template <typename Value>
int32_t writeField(int32_t handle, std::atomic<Value> KlaSound::*field, Value value) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound) return 0;
    (sound->*field).store(value);
    return 1;
}

// The voice of a valid sound, else null.
KlaVoice* validVoice(int32_t handle) {
    KlaSound* sound = klaValidSound(handle);
    return sound ? &sound->voice : nullptr;
}

} // namespace

// Speed goes through klaClampSpeed before it is stored, as KLA_PLAY_WAVE does for a new sound.
int32_t KLA_SET_SOUNDSPEED(int32_t sound, float speed) {
    return writeField(sound, &KlaSound::speed, klaClampSpeed(speed));
}
int32_t KLA_GET_SOUNDSPEED(int32_t sound, float* speed) {
    return readField(sound, &KlaSound::speed, speed);
}

// An invalid handle gives a null voice, which is passed on to the voice function; that function's
// result is returned.
int32_t KLA_SET_SOUNDVOLUME(int32_t sound, float volume) {
    return klaSetVoiceVolume(validVoice(sound), volume);
}
int32_t KLA_GET_SOUNDVOLUME(int32_t sound, float* volume) {
    return klaGetVoiceVolume(validVoice(sound), volume);
}

int32_t KLA_SET_SOUNDPAN(int32_t sound, float pan) {
    return klaSetVoicePan(validVoice(sound), pan);
}
int32_t KLA_GET_SOUNDPAN(int32_t sound, float* pan) {
    return klaGetVoicePan(validVoice(sound), pan);
}

// Loop counts are written through klaClampLoops and klaSetLoops rather than writeField, unlike the
// other single-field setters.
int32_t KLA_SET_SOUNDLOOPS(int32_t handle, int32_t loops) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound) return 0;
    klaSetLoops(sound, klaClampLoops(loops));
    return 1;
}
int32_t KLA_GET_SOUNDLOOPS(int32_t handle, int32_t* loops) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound || !loops) return 0;
    *loops = klaLoops(sound);
    return 1;
}

// Muted and paused take any value as given, nonzero included. Nothing here raises ramp.fresh, so a
// mute or pause change is not marked as a fresh start.
int32_t KLA_SET_SOUNDMUTED(int32_t sound, int32_t muted) {
    return writeField(sound, &KlaSound::muted, muted);
}
int32_t KLA_GET_SOUNDMUTED(int32_t sound, int32_t* muted) {
    return readField(sound, &KlaSound::muted, muted);
}

int32_t KLA_SET_SOUNDPAUSED(int32_t sound, int32_t paused) {
    return writeField(sound, &KlaSound::paused, paused);
}
int32_t KLA_GET_SOUNDPAUSED(int32_t sound, int32_t* paused) {
    return readField(sound, &KlaSound::paused, paused);
}

int32_t KLA_SET_SOUNDCALLBACK(int32_t sound, KLA_CALLBACK callback) {
    return klaSetVoiceCallback(validVoice(sound), callback);
}

// Enabling and disabling share klaEnableVoiceCallback and differ only in the flag, 1 or 0.
int32_t KLA_ENABLE_SOUNDCALLBACK(int32_t sound) {
    return klaEnableVoiceCallback(validVoice(sound), 1);
}
int32_t KLA_DISABLE_SOUNDCALLBACK(int32_t sound) {
    return klaEnableVoiceCallback(validVoice(sound), 0);
}
