/*
 * Applies the value rules for speed, volume, pan and loops, and builds the voice setters and
 * getters on them. Each setter checks the voice, clamps, then makes one atomic store. The two
 * getters share one helper that reads a float field through a member pointer.
 */
#include "sound/core/voice_settings.h"

namespace {

constexpr float kSlowest = 1.5258e-6f;
constexpr float kFastest = 16383.0f;

int32_t readSetting(const KlaVoice* voice, const std::atomic<float> KlaVoice::*field, float* out) {
    if (!voice || !out) return 0;
    *out = (voice->*field).load();
    return 1;
}

} // namespace

float klaClampSpeed(float speed) {
    // The sign is kept: -20000 becomes -16383 and 1e-9 becomes kSlowest. NaN fails both sign tests
    // and reaches the 1.
    if (speed > 0.0f) {
        if (speed < kSlowest) return kSlowest;
        if (speed > kFastest) return kFastest;
        return speed;
    }
    if (speed < 0.0f) {
        if (speed > -kSlowest) return -kSlowest;
        if (speed < -kFastest) return -kFastest;
        return speed;
    }
    return 1.0f; // exactly 0, or not a number
}

float klaClampVolume(float volume) {
    if (volume > 2.0f) return 2.0f;
    // Written as a negated >= so NaN also becomes 0; 0.00005 becomes 0 as well.
    if (!(volume >= 0.0001f)) return 0.0f;
    return volume;
}

int32_t klaClampLoops(int32_t loops) {
    return loops < 0 ? INT32_MAX : loops;
}

void klaStorePan(KlaVoice* voice, float pan) {
    if (pan < -1.0f) pan = -1.0f;
    if (pan > 1.0f) pan = 1.0f;
    // NaN passes both clamps unchanged, because every comparison with it is false, so it is caught
    // only here.
    if (pan != pan) pan = 0.0f;
    voice->pan.store(pan);
}

int32_t klaSetVoiceVolume(KlaVoice* voice, float volume) {
    if (!voice) return 0;
    voice->volume.store(klaClampVolume(volume));
    return 1;
}

int32_t klaGetVoiceVolume(const KlaVoice* voice, float* volume) {
    return readSetting(voice, &KlaVoice::volume, volume);
}

int32_t klaSetVoicePan(KlaVoice* voice, float pan) {
    if (!voice) return 0;
    klaStorePan(voice, pan);
    return 1;
}

int32_t klaGetVoicePan(const KlaVoice* voice, float* pan) {
    return readSetting(voice, &KlaVoice::pan, pan);
}

int32_t klaSetVoiceCallback(KlaVoice* voice, KLA_CALLBACK callback) {
    if (!voice) return 0;
    // The flag is cleared before the new pointer is stored, so a reader that loads the new pointer
    // also sees the flag at 0.
    voice->callbackEnabled.store(0);
    voice->callback.store(callback);
    return 1;
}

int32_t klaEnableVoiceCallback(KlaVoice* voice, int32_t enabled) {
    // With no callback set, the flag is left as it was.
    if (!voice || !voice->callback.load()) return 0;
    voice->callbackEnabled.store(enabled);
    return 1;
}

KLA_CALLBACK klaCallbackToRun(const KlaVoice* voice) {
    KLA_CALLBACK callback = voice->callback.load(std::memory_order_acquire);
    if (!callback || voice->callbackEnabled.load(std::memory_order_acquire) != 1) return nullptr;
    return callback;
}
