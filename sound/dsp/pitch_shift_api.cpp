// KLA_PITCHSHIFT and the pitchShift roles, which run the variants at the open device's rate.
#include "sound/core/engine.h"
#include "sound/cpu/device_kernels.h"
#include "sound/dsp/pitch_shift.h"
#include "sound/dsp/pitch_shift_roles.h"
#include "sound/kla.h"

static float deviceRate() {
    const PlugInRecord* record = klaOpenRecord();
    return record ? (float)record->rate : 0.0f;
}

void klaPitchShiftMonoRole(void* dst, const void* src, float pitch, int32_t frames) {
    klaPitchShiftMono(dst, src, pitch, deviceRate(), frames);
}

void klaPitchShiftStereoRole(void* dst, const void* src, float pitch, int32_t frames) {
    klaPitchShiftStereo(dst, src, pitch, deviceRate(), frames);
}

extern "C" KLA_API void KLA_PITCHSHIFT(void* dst, const void* src, float pitch, int32_t frames) {
    if (!klaIsInitialised() || !klaDeviceKernels.pitchShift) return;
    klaDeviceKernels.pitchShift(dst, src, pitch, frames);
}
