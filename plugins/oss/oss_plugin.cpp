// libplug-dsp.so: the engine's output through OSS, on the device chosen with PLUG_SETDEVICE,
// else the one named by KLA_OSS_DEVICE, else /dev/dsp.
#include "plugins/common/output_backend.h"
#include "plugins/common/plug_error.h"
#include "plugins/oss/oss_device.h"
#include "plugins/oss/oss_devices.h"

namespace {

int32_t ossPresent() {
    if (ossDevicePresent()) return 1;
    plugErrorSet("OSS: no sound device at \"%s\"", ossDevicePath());
    return 0;
}

} // namespace

const OutputBackend outputBackend = {
    "OSS",                         // plugName
    ossDevicePath,                 // deviceName
    "OSS: the device is not open", // notOpenText
    ossPresent,                    // present
    ossOpen,                       // open
    ossClose,                      // close
    nullptr,                       // prepare
    nullptr,                       // flush
    ossWrite,                      // write
    ossQueuedFrames,               // queuedFrames
    0,                             // pacedByDevice
    ossListDevices,                // listDevices
    ossChooseDevice,               // chooseDevice
    nullptr,                       // watchDevices
    nullptr,                       // delayFrames: queuedFrames, without waiting on the device
};
