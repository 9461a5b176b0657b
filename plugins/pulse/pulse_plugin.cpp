// libplug-arts.so: the engine's output through the sound server.
#include "plugins/pulse/server_devices.h"
#include "plugins/pulse/server_probe.h"
#include "plugins/pulse/server_stream.h"
#include "plugins/common/output_backend.h"

namespace {

// A local server answers within milliseconds; this only bounds a remote one.
const double kProbeSeconds = 1.0;

int32_t serverPresent() {
    return serverAnswers(kProbeSeconds);
}

} // namespace

const OutputBackend outputBackend = {
    "Sound server",                         // plugName
    serverDeviceName,                       // deviceName
    "sound server: the stream is not open", // notOpenText
    serverPresent,                          // present
    streamOpen,                             // open
    streamClose,                            // close
    nullptr,                                // prepare
    streamFlush,                            // flush
    streamWrite,                            // write
    streamQueuedFrames,                     // queuedFrames
    1,                                      // pacedByDevice
    serverListDevices,                      // listDevices
    serverChooseDevice,                     // chooseDevice
    serverWatchDevices,                     // watchDevices
    streamDelayFrames,                      // delayFrames
};
