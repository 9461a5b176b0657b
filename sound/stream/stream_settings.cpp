// Stream volume, pan, callback and buffer queries. They act only while a stream is created.
#include "sound/stream/stream_settings.h"
#include "sound/stream/stream_state.h"

namespace {

bool streamCreated() {
    return klaStream.created.load(std::memory_order_acquire) == 1;
}

int32_t setCallbackEnabled(int32_t enabled) {
    if (!streamCreated() || !klaStream.callback.load(std::memory_order_acquire)) return 0;
    klaStream.callbackEnabled.store(enabled, std::memory_order_release);
    return 1;
}

} // namespace

int32_t KLA_SET_STREAMVOLUME(float volume) {
    if (!streamCreated()) return 0;
    if (volume > 2.0f) volume = 2.0f;
    if (!(volume >= 0.0001f)) volume = 0.0f; // also negative values and NaN
    klaStream.volume.store(volume, std::memory_order_relaxed);
    return 1;
}

int32_t KLA_GET_STREAMVOLUME(float* volume) {
    if (!streamCreated() || !volume) return 0;
    *volume = klaStream.volume.load(std::memory_order_relaxed);
    return 1;
}

int32_t KLA_SET_STREAMPAN(float pan) {
    if (!streamCreated()) return 0;
    if (pan < -1.0f) pan = -1.0f;
    if (pan > 1.0f) pan = 1.0f;
    if (pan != pan) pan = 0.0f; // NaN
    float left, right;
    klaStreamPanGains(pan, &left, &right);
    klaStream.leftGain.store(left, std::memory_order_relaxed);
    klaStream.rightGain.store(right, std::memory_order_relaxed);
    klaStream.pan.store(pan, std::memory_order_relaxed);
    return 1;
}

int32_t KLA_GET_STREAMPAN(float* pan) {
    if (!streamCreated() || !pan) return 0;
    *pan = klaStream.pan.load(std::memory_order_relaxed);
    return 1;
}

// A new callback starts disabled; callback and flag carry over to later streams.
int32_t KLA_SET_STREAMCALLBACK(KLA_CALLBACK callback) {
    if (!streamCreated()) return 0;
    klaStream.callbackEnabled.store(0, std::memory_order_release);
    klaStream.callback.store(callback, std::memory_order_release);
    return 1;
}

int32_t KLA_ENABLE_STREAMCALLBACK(void) {
    return setCallbackEnabled(1);
}

int32_t KLA_DISABLE_STREAMCALLBACK(void) {
    return setCallbackEnabled(0);
}

int32_t KLA_GET_STREAMBUFFER(void** buffer, int32_t* channels, int32_t* frames) {
    if (!streamCreated() || !buffer || !channels || !frames) return 0;
    const KlaStream& s = klaStream;
    *buffer = s.ringPlayPos.load(std::memory_order_acquire);
    *channels = s.channels;
    *frames = s.bufferSize / (2 * s.channels);
    return 1;
}
