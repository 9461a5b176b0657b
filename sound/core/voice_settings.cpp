#include "sound/core/voice_settings.h"

namespace {

constexpr float kSlowest = 1.5258e-6f;
constexpr float kFastest = 16383.0f;

} // namespace

float klaClampSpeed(float speed) {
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
    if (!(volume >= 0.0001f)) return 0.0f;
    return volume;
}

int32_t klaClampLoops(int32_t loops) {
    return loops < 0 ? INT32_MAX : loops;
}

void klaStorePan(KlaVoice* voice, float pan) {
    if (pan < -1.0f) pan = -1.0f;
    if (pan > 1.0f) pan = 1.0f;
    if (pan != pan) pan = 0.0f;
    float left, right;
    klaPanGains(pan, &left, &right);
    voice->leftGain.store(left);
    voice->rightGain.store(right);
    voice->pan.store(pan);
}

void klaStoreCallback(KlaVoice* voice, KLA_CALLBACK callback) {
    voice->callbackEnabled.store(0);
    voice->callback.store(callback);
}

int32_t klaEnableCallback(KlaVoice* voice, int32_t enabled) {
    if (!voice->callback.load()) return 0;
    voice->callbackEnabled.store(enabled);
    return 1;
}

KLA_CALLBACK klaCallbackToRun(const KlaVoice* voice) {
    KLA_CALLBACK callback = voice->callback.load(std::memory_order_acquire);
    if (!callback || voice->callbackEnabled.load(std::memory_order_acquire) != 1) return nullptr;
    return callback;
}
