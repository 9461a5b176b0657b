// How sounds at a speed other than ±1 are resampled: the engine's setting and each sound's own.
#include "sound/core/engine_state.h"
#include "sound/core/tables.h"

namespace {

// Out-of-range modes are moved to the nearest end of KLA_RESAMPLER_STEP ... KLA_RESAMPLER_SINC
// rather than rejected, so the engine setter always returns 1.
int32_t clampMode(int32_t mode) {
    if (mode < KLA_RESAMPLER_STEP) return KLA_RESAMPLER_STEP;
    if (mode > KLA_RESAMPLER_SINC) return KLA_RESAMPLER_SINC;
    return mode;
}

} // namespace

int32_t KLA_SET_RESAMPLER(int32_t mode) {
    klaEngine.resampler.store(clampMode(mode));
    return 1;
}

int32_t KLA_GET_RESAMPLER(int32_t* mode) {
    if (!mode) return 0;
    *mode = klaEngine.resampler.load();
    return 1;
}

int32_t KLA_SET_SOUNDRESAMPLER(int32_t handle, int32_t mode) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound) return 0;
    // A negative mode is stored as -1, the value startSound gives every new sound; any other mode
    // is clamped as the engine setting is.
    sound->resampler.store(mode < 0 ? -1 : clampMode(mode));
    return 1;
}

int32_t KLA_GET_SOUNDRESAMPLER(int32_t handle, int32_t* mode) {
    KlaSound* sound = klaValidSound(handle);
    if (!sound || !mode) return 0;
    *mode = sound->resampler.load();
    return 1;
}
