// libplug-dsp.so: the engine's output through OSS, on /dev/dsp or the device named by
// KLA_OSS_DEVICE.
#include "plugins/common/playback_loop.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"
#include "plugins/dsp/oss_device.h"

namespace {

// The loop shared by start, stop and exit; it is valid only while deviceOpen is 1.
PlaybackLoop loop;
// Set to 1 only after both the device and the loop are set up, and every later entry point checks
// it first.
int32_t deviceOpen;

} // namespace

extern "C" {

PLUG_API int32_t PLUG_ISANY(PlugInRecord*) {
    if (ossDevicePresent()) return 1;
    plugErrorSet("OSS: no sound device at \"%s\"", ossDevicePath());
    return 0;
}

PLUG_API int32_t PLUG_INIT(PlugInRecord* record) {
    PLUG_EXIT();
    if (!record) return 0;
    if (!recordSanitiseRequest(record)) return 0;
    int32_t bufferFrames = 0;
    // The record is sanitised before the device sees it, and frameSize and bufferSize are filled
    // only after ossOpen has adjusted channels and frames.
    if (!ossOpen(record, &bufferFrames)) return 0;
    recordFinishFormat(record);
    recordSetNames(record, "OSS", ossDevicePath());
    PlaybackDevice device{ossWrite, ossQueuedFrames, 0};
    if (!playbackSetUp(&loop, record, device, bufferFrames)) {
        // If the loop cannot be set up, the device is closed again, so nothing stays half open.
        ossClose();
        return 0;
    }
    deviceOpen = 1;
    plugErrorClear();
    return 1;
}

PLUG_API int32_t PLUG_START(void) {
    if (!deviceOpen) {
        plugErrorSet("OSS: the device is not open");
        return 0;
    }
    return playbackStart(&loop);
}

PLUG_API int32_t PLUG_STOP(void) {
    if (!deviceOpen) return 1;
    return playbackStop(&loop);
}

PLUG_API int32_t PLUG_EXIT(void) {
    // Returning success when nothing is open lets PLUG_INIT call PLUG_EXIT unconditionally.
    if (!deviceOpen) return 1;
    playbackTearDown(&loop);
    ossClose();
    deviceOpen = 0;
    return 1;
}

PLUG_API const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

} // extern "C"
