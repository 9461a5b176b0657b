/*
 * Applies the pitch shift in place to each finished output buffer when the factor is not 1, then
 * raises a shared peak to that buffer's loudest 16-bit sample magnitude; klaplayTapTakePeak
 * returns the peak and resets it to 0.
 */
#include "master_tap.h"

#include <atomic>
#include <kla.h>

namespace {

std::atomic<float> pitchFactor{1.0f};
std::atomic<int32_t> peak{0};

void onMasterBuffer(void* buffer, int32_t channels, int32_t frames) {
    float pitch = pitchFactor.load(std::memory_order_relaxed);
    if (pitch != 1.0f) KLA_PITCHSHIFT(buffer, buffer, pitch, frames);
    const int16_t* samples = static_cast<const int16_t*>(buffer);
    int32_t loudest = 0;
    for (int32_t i = 0; i < frames * channels; ++i) {
        int32_t magnitude = samples[i] < 0 ? -samples[i] : samples[i];
        if (magnitude > loudest) loudest = magnitude;
    }
    int32_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored peak is at least loudest.
    while (loudest > seen && !peak.compare_exchange_weak(seen, loudest)) {
    }
}

} // namespace

int32_t klaplayTapInstall(float pitch) {
    pitchFactor.store(pitch);
    return KLA_SET_MASTERCALLBACK(onMasterBuffer) && KLA_ENABLE_MASTERCALLBACK();
}

int32_t klaplayTapTakePeak() {
    return peak.exchange(0);
}
