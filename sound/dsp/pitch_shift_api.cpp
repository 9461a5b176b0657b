// KLA_PITCHSHIFT: the pitchShift role of the open device's channel count.
#include "sound/core/engine.h"
#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"

void KLA_PITCHSHIFT(void* dst, const void* src, float pitch, int32_t frames) {
    if (!klaIsInitialised() || !klaDeviceKernels.pitchShift) return;
    klaDeviceKernels.pitchShift(dst, src, pitch, frames);
}
