// A voice's settings and their rules, written once: a sound and the stream each carry one
// KlaVoice (volume, pan, callback), set through the same rules, and the mixer's gain ramp.
// Speed has a rule here too, for sounds; the loop count rule serves sounds and the stream.
//
// Threads: API callers write the record without a lock; the mixer reads it on the plug-in's
// thread. Each field is one atomic, so a reader sees every field either old or new. The pan's
// two gains are not stored: the mixer derives them from one reading of the pan, so a pan moved
// meanwhile gives the old pair or the new one, never one gain of each.
#pragma once
#include <atomic>
#include <stdint.h>

#include "sound/core/gain_ramp.h"
#include "sound/kla.h"

struct KlaVoice {
    std::atomic<KLA_CALLBACK> callback;
    std::atomic<int32_t> callbackEnabled;
    std::atomic<float> volume;
    std::atomic<float> pan;
    KlaGainRamp ramp; // the mixer's: the gains heard, moving to the settings' gains
};

// Speed rule: magnitude kept within 1.5258e-6 ... 16383; 0 (and NaN) become 1.
float klaClampSpeed(float speed);
// Volume rule: above 2 becomes 2, below 0.0001 (negative, NaN) becomes 0.
float klaClampVolume(float volume);
// Loop rule: negative becomes 2147483647.
int32_t klaClampLoops(int32_t loops);

// Gains for a pan in -1 ... 1: the side the pan moves away from is lowered, the other stays 1
// (exactly, as the pan kernel requires).
inline void klaPanGains(float pan, float* left, float* right) {
    *left = pan > 0.0f ? 1.0f - pan : 1.0f;
    *right = pan < 0.0f ? 1.0f + pan : 1.0f;
}
// The gains a voice's volume and pan give its two channels (on mono the volume alone).
inline void klaVoiceGains(float volume, float pan, int32_t channels, float gains[2]) {
    float left = 1.0f, right = 1.0f;
    if (channels == 2) klaPanGains(pan, &left, &right);
    gains[0] = volume * left;
    gains[1] = volume * right;
}
// Pan rule: clamped to -1 ... 1 (NaN becomes 0).
void klaStorePan(KlaVoice* voice, float pan);

// The setters and getters of kla.h on a voice, for sounds and the stream alike. Each returns 0
// without effect for a null voice (no such sound, no stream) and, the getters, for a null
// pointer; else 1. Volume and pan follow the rules above.
int32_t klaSetVoiceVolume(KlaVoice* voice, float volume);
int32_t klaGetVoiceVolume(const KlaVoice* voice, float* volume);
int32_t klaSetVoicePan(KlaVoice* voice, float pan);
int32_t klaGetVoicePan(const KlaVoice* voice, float* pan);
// A new callback (also null) starts disabled.
int32_t klaSetVoiceCallback(KlaVoice* voice, KLA_CALLBACK callback);
// Enables (1) or disables (0) the callback; 0 without effect also while none is set.
int32_t klaEnableVoiceCallback(KlaVoice* voice, int32_t enabled);
// The mixer's side: the callback to run on this buffer, or null while none is set or it is
// disabled. The callback is read before its flag, so a callback replaced meanwhile is only run
// once it has been enabled.
KLA_CALLBACK klaCallbackToRun(const KlaVoice* voice);
