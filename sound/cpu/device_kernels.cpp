// The device kernel set: the exported kernels that suit the output device's channel count.
#include "sound/cpu/device_kernels.h"
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

KlaDeviceKernelSet klaDeviceKernels;

void klaInstallDeviceKernels(int32_t channels) {
    KlaDeviceKernelSet& set = klaDeviceKernels;
    bool mono = channels == 1;
    klaPrepareResampler(); // before the plug-in starts: the tables are built once

    set.mix = MIX16;
    set.applyVolume = SCALE16;
    set.applyPan = mono ? nullptr : PAN16;
    set.applyStereoGains =
        mono ? nullptr : (klaCpuFlags.sse2 ? SCALE16_STEREO_SSE2 : SCALE16_STEREO_X86);
    set.play = mono ? COPYRIGHT16 : COPYRIGHT32;
    set.skip = mono ? MOVERIGHT16 : MOVERIGHT32;
    set.playAtSpeed = mono ? COPYSLICERIGHT16 : COPYSLICERIGHT32;
    set.skipAtSpeed = mono ? MOVESLICERIGHT16 : MOVESLICERIGHT32;
    set.playBackward = mono ? COPYSLICELEFT16 : COPYSLICELEFT32;
    set.skipBackward = mono ? MOVESLICELEFT16 : MOVESLICELEFT32;
    set.resample = mono ? klaResampleMono : klaResampleStereo;
    set.resampleFrame = mono ? COPYSLICEMP3FRAME16 : COPYSLICEMP3FRAME32;
    set.convertStereoFrame = mono ? SCALEMP3FRAME_21_16 : SCALEMP3FRAME_22_16;
    set.convertMonoFrame = mono ? SCALEMP3FRAME_11_16 : SCALEMP3FRAME_12_16;
}
