// Installs the mono or stereo variants of the master filter and the pitch shifter.
#include "sound/dsp/dsp_roles.h"
#include "sound/cpu/device_kernels.h"
#include "sound/dsp/master_filter.h"
#include "sound/dsp/pitch_shift.h"

void klaInstallDspRoles(int32_t channels) {
    // A new device starts a new signal: nothing of an earlier session's shifting carries over.
    klaPitchShiftReset();
    if (channels == 1) {
        klaDeviceKernels.masterFilter = klaMasterFilterMono;
        klaDeviceKernels.pitchShift = klaPitchShiftMono;
    } else {
        klaDeviceKernels.masterFilter = klaMasterFilterStereo;
        klaDeviceKernels.pitchShift = klaPitchShiftStereo;
    }
}
