// Installs the mono or stereo variants of the master filter and the pitch shifter.
#include "sound/dsp/dsp_roles.h"
#include "sound/cpu/device_kernels.h"
#include "sound/dsp/master_filter.h"
#include "sound/dsp/pitch_shift_roles.h"

void klaInstallDspRoles(int32_t channels) {
    if (channels == 1) {
        klaDeviceKernels.masterFilter = klaMasterFilterMono;
        klaDeviceKernels.pitchShift = klaPitchShiftMonoRole;
    } else {
        klaDeviceKernels.masterFilter = klaMasterFilterStereo;
        klaDeviceKernels.pitchShift = klaPitchShiftStereoRole;
    }
}
