// The six entry points of every output plug-in and the optional ones the shipped plug-ins offer,
// over the plug-in's own backend table.
#include "plugins/common/device_events.h"
#include "plugins/common/output_backend.h"
#include "plugins/common/output_report.h"
#include "plugins/common/playback_session.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/record_format.h"

namespace {

// The open device and its playback thread; null while no device is open.
PlaybackSession* session;

} // namespace

// Answers from the backend's present() alone; the record is not looked at.
int32_t PLUG_ISANY(PlugInRecord*) {
    return outputBackend.present();
}

int32_t PLUG_INIT(PlugInRecord* record) {
    // Closing any open session first lets a second PLUG_INIT reopen the device instead of leaving
    // the old thread running.
    PLUG_EXIT();
    if (!record) return 0;
    if (!recordSanitiseRequest(record)) return 0;
    reportReset();
    session = sessionOpen(&outputBackend, record);
    if (!session) return 0;
    // The names are set only after sessionOpen, because it may change the record. The error text
    // is cleared only on success, so a failed open keeps its message.
    recordSetNames(record, outputBackend.plugName, outputBackend.deviceName());
    plugErrorClear();
    return 1;
}

int32_t PLUG_START(void) {
    // Without a session, start fails with the backend's own notOpenText.
    if (!session) {
        plugErrorSet("%s", outputBackend.notOpenText);
        return 0;
    }
    return sessionStart(session);
}

int32_t PLUG_STOP(void) {
    // With nothing open, stop and exit report success, so they may be called in any order and more
    // than once.
    if (!session) return 1;
    return sessionStop(session);
}

int32_t PLUG_EXIT(void) {
    if (!session) return 1;
    sessionClose(session);
    // Clearing the pointer makes later calls see no device.
    session = nullptr;
    return 1;
}

const char* PLUG_ERROR(void) {
    return plugErrorRead();
}

int32_t PLUG_REALTIME(void) {
    return session ? sessionRealtime(session) : PLUG_REALTIME_NONE;
}

int32_t PLUG_DEVICES(PLUG_DEVICE_FOUND found, void* context) {
    // Returns -1 for a null callback or a backend without listDevices.
    if (!found) return -1;
    if (!outputBackend.listDevices) {
        plugErrorSet("%s: cannot list devices", outputBackend.plugName);
        return -1;
    }
    return outputBackend.listDevices(found, context);
}

int32_t PLUG_SETDEVICE(const char* name) {
    if (outputBackend.chooseDevice) return outputBackend.chooseDevice(name);
    // Without chooseDevice, only a null or empty name, meaning the default device, is accepted.
    if (!name || !name[0]) return 1;
    plugErrorSet("%s: opens only its default device", outputBackend.plugName);
    return 0;
}

int32_t PLUG_DEVICESTATE(int32_t* lost) {
    // watchDevices is optional and is polled before the pending events are read.
    if (outputBackend.watchDevices) outputBackend.watchDevices();
    return deviceEventsRead(lost);
}

int32_t PLUG_UNDERRUNS(void) {
    return reportUnderruns();
}

double PLUG_LATENCY(void) {
    return reportedLatency();
}
