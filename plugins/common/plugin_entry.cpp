// The six entry points of every output plug-in, over the plug-in's own backend table.
#include "plugins/common/output_backend.h"
#include "plugins/common/playback_loop.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"

namespace {

PlaybackLoop loop;
int32_t deviceOpen;

} // namespace

extern "C" {

PLUG_API int32_t PLUG_ISANY(PlugInRecord*) {
    return outputBackend.present();
}

PLUG_API int32_t PLUG_INIT(PlugInRecord* record) {
    PLUG_EXIT();
    if (!record) return 0;
    if (!recordSanitiseRequest(record)) return 0;
    int32_t bufferFrames = 0;
    if (!outputBackend.open(record, &bufferFrames)) return 0;
    recordFinishFormat(record);
    recordSetNames(record, outputBackend.plugName, outputBackend.deviceName());
    PlaybackDevice device{outputBackend.write, outputBackend.queuedFrames,
                          outputBackend.pacedByDevice};
    if (!playbackSetUp(&loop, record, device, bufferFrames)) {
        outputBackend.close();
        return 0;
    }
    deviceOpen = 1;
    plugErrorClear();
    return 1;
}

PLUG_API int32_t PLUG_START(void) {
    if (!deviceOpen) {
        plugErrorSet("%s", outputBackend.notOpenText);
        return 0;
    }
    if (outputBackend.prepare) {
        if (playbackRunning(&loop)) return 1;
        playbackStop(&loop);
        if (!outputBackend.prepare()) return 0;
    }
    return playbackStart(&loop);
}

PLUG_API int32_t PLUG_STOP(void) {
    if (!deviceOpen) return 1;
    playbackStop(&loop);
    if (outputBackend.flush) outputBackend.flush();
    return 1;
}

PLUG_API int32_t PLUG_EXIT(void) {
    if (!deviceOpen) return 1;
    playbackTearDown(&loop);
    outputBackend.close();
    deviceOpen = 0;
    return 1;
}

PLUG_API const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

} // extern "C"
