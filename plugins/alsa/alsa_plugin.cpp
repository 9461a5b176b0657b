// libplug-alsa.so: the engine's output through ALSA, on the device "default" or the one named
// by KLA_ALSA_DEVICE.
#include "plugins/alsa/alsa_device.h"
#include "plugins/common/playback_loop.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"

namespace {

PlaybackLoop loop;
int32_t deviceOpen;

} // namespace

extern "C" {

PLUG_API int32_t PLUG_ISANY(PlugInRecord*) {
    // libasound loaded, so ALSA is there; whether the device opens is for PLUG_INIT to say.
    alsaSilenceLibrary();
    return 1;
}

PLUG_API int32_t PLUG_INIT(PlugInRecord* record) {
    PLUG_EXIT();
    if (!record) return 0;
    alsaSilenceLibrary();
    if (!recordSanitiseRequest(record)) return 0;
    int32_t bufferFrames = 0;
    if (!alsaOpen(record, &bufferFrames)) return 0;
    recordFinishFormat(record);
    recordSetNames(record, "ALSA", alsaDeviceName());
    PlaybackDevice device{alsaWrite, alsaQueuedFrames, 0};
    if (!playbackSetUp(&loop, record, device, bufferFrames)) {
        alsaClose();
        return 0;
    }
    deviceOpen = 1;
    plugErrorClear();
    return 1;
}

PLUG_API int32_t PLUG_START(void) {
    if (!deviceOpen) {
        plugErrorSet("ALSA: the device is not open");
        return 0;
    }
    if (playbackRunning(&loop)) return 1;
    playbackStop(&loop);
    if (!alsaPrepare()) return 0;
    return playbackStart(&loop);
}

PLUG_API int32_t PLUG_STOP(void) {
    if (!deviceOpen) return 1;
    playbackStop(&loop);
    alsaDrop();
    return 1;
}

PLUG_API int32_t PLUG_EXIT(void) {
    if (!deviceOpen) return 1;
    playbackTearDown(&loop);
    alsaClose();
    deviceOpen = 0;
    return 1;
}

PLUG_API const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

} // extern "C"
