// libplug-dsp.so: the engine's output through OSS, on /dev/dsp or the device named by
// KLA_OSS_DEVICE.
#include "plugins/common/output_backend.h"
#include "plugins/common/plug_error.h"
#include "plugins/oss/oss_device.h"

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
};
