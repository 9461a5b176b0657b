// libplug-arts.so: the engine's output through the sound server.
#include "plugins/arts/server_probe.h"
#include "plugins/arts/server_stream.h"
#include "plugins/common/playback_loop.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"

namespace {

// A local server answers within milliseconds; this only bounds a remote one.
const double kProbeSeconds = 1.0;

// Every entry point shares these. streamOpened becomes 1 only after the stream and the loop are
// both set up, and START, STOP and EXIT check it before they touch either.
PlaybackLoop loop;
int32_t streamOpened;

} // namespace

extern "C" {

PLUG_API int32_t PLUG_ISANY(PlugInRecord*) {
    return serverAnswers(kProbeSeconds);
}

PLUG_API int32_t PLUG_INIT(PlugInRecord* record) {
    // A second INIT first tears down what an earlier one opened. With nothing open, EXIT returns
    // at once.
    PLUG_EXIT();
    if (!record) return 0;
    if (!recordSanitiseRequest(record)) return 0;
    int32_t bufferFrames = 0;
    if (!streamOpen(record, &bufferFrames)) return 0;
    recordFinishFormat(record);
    recordSetNames(record, "Sound server", "default output");
    PlaybackDevice device{streamWrite, streamQueuedFrames, 1};
    // If the loop cannot be set up, the stream just opened is closed again, and streamOpened stays
    // 0.
    if (!playbackSetUp(&loop, record, device, bufferFrames)) {
        streamClose();
        return 0;
    }
    streamOpened = 1;
    plugErrorClear();
    return 1;
}

PLUG_API int32_t PLUG_START(void) {
    if (!streamOpened) {
        plugErrorSet("sound server: the stream is not open");
        return 0;
    }
    return playbackStart(&loop);
}

PLUG_API int32_t PLUG_STOP(void) {
    // STOP with no open stream reports success and does nothing.
    if (!streamOpened) return 1;
    playbackStop(&loop);
    streamFlush();
    return 1;
}

PLUG_API int32_t PLUG_EXIT(void) {
    if (!streamOpened) return 1;
    // The loop writes through streamWrite and streamQueuedFrames, so it is torn down before the
    // stream is closed.
    playbackTearDown(&loop);
    streamClose();
    streamOpened = 0;
    return 1;
}

PLUG_API const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

} // extern "C"
