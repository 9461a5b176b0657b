// The six entry points of every output plug-in and the optional ones the shipped plug-ins offer,
// over the plug-in's own backend table.
#include "plugins/common/output_backend.h"
#include "plugins/common/playback_session.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"

namespace {

// The open device and its playback thread; null while no device is open.
PlaybackSession* session;

} // namespace

int32_t PLUG_ISANY(PlugInRecord*) {
    return outputBackend.present();
}

int32_t PLUG_INIT(PlugInRecord* record) {
    PLUG_EXIT();
    if (!record) return 0;
    if (!recordSanitiseRequest(record)) return 0;
    session = sessionOpen(&outputBackend, record);
    if (!session) return 0;
    recordSetNames(record, outputBackend.plugName, outputBackend.deviceName());
    plugErrorClear();
    return 1;
}

int32_t PLUG_START(void) {
    if (!session) {
        plugErrorSet("%s", outputBackend.notOpenText);
        return 0;
    }
    return sessionStart(session);
}

int32_t PLUG_STOP(void) {
    if (!session) return 1;
    return sessionStop(session);
}

int32_t PLUG_EXIT(void) {
    if (!session) return 1;
    sessionClose(session);
    session = nullptr;
    return 1;
}

const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

int32_t PLUG_REALTIME(void) {
    return session ? sessionRealtime(session) : PLUG_REALTIME_NONE;
}
