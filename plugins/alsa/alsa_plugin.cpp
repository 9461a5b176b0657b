// libplug-alsa.so: the engine's output through ALSA, on the device chosen with PLUG_SETDEVICE,
// else the one named by KLA_ALSA_DEVICE, else "default".
#include "plugins/alsa/alsa_device.h"
#include "plugins/alsa/alsa_devices.h"
#include "plugins/common/output_backend.h"

namespace {

int32_t alsaPresent() {
    // libasound loaded, so ALSA is there; whether the device opens is for PLUG_INIT to say.
    alsaSilenceLibrary();
    return 1;
}

} // namespace

const OutputBackend outputBackend = {
    "ALSA",                         // plugName
    alsaChosenDevice,               // deviceName
    "ALSA: the device is not open", // notOpenText
    alsaPresent,                    // present
    alsaOpen,                       // open
    alsaClose,                      // close
    alsaPrepare,                    // prepare
    alsaDrop,                       // flush
    alsaWrite,                      // write
    alsaQueuedFrames,               // queuedFrames
    0,                              // pacedByDevice
    alsaListDevices,                // listDevices
    alsaChooseDevice,               // chooseDevice
    nullptr,                        // watchDevices
    alsaDelayFrames,                // delayFrames
};
