// Finding, opening, starting, stopping and closing the output plug-in; KLA_EXIT.
#include "sound/core/channel_buffer.h"
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/output/mixer.h"
#include "sound/core/sound_release.h"
#include "sound/output/device_choice.h"
#include "sound/output/plugin_host.h"
#include "sound/cpu/device_kernels.h"
#include "sound/dsp/dsp_roles.h"
#include "sound/stream/stream_mixing.h"
#include "runtime/dynlib.h"
#include "runtime/sleep.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Why the last KLA_INIT opened nothing: the first reason a plug-in that failed to open gave,
// else the first reason a candidate gave for standing aside. Without it a caller could only tell
// the user that there is no sound, not why.
char initFailure[256];
char standAsideReason[256];
// Why the last KLA_SET_DEVICE could not move the output; reported before the plug-in's own
// error until the next KLA_INIT or move.
char moveFailure[256];

// What the last KLA_INIT asked for, so that a move to another device asks for the same.
struct OutputRequest {
    int32_t rate;
    int32_t channels;
    int32_t buffers;
    int32_t frames;
    int32_t plugArgument;
};
OutputRequest lastRequest;

void keepReason(char* reason, size_t size, void* errorEntry) {
    if (reason[0] || !errorEntry) return;
    const char* text = reinterpret_cast<PLUG_ERROR_FN>(errorEntry)();
    if (text && text[0]) snprintf(reason, size, "%s", text);
}

int32_t loadPlugIn(const char* fileName, PlugInRecord* record) {
    record->library = nullptr;
    void* library = rtDynLibOpen(fileName);
    if (!library) return 0;
    record->library = library;
    record->plugIsAny = rtDynLibSymbol(library, "PLUG_ISANY");
    if (!record->plugIsAny) return 0;
    if (reinterpret_cast<PLUG_ISANY_FN>(record->plugIsAny)(record) != 1) {
        keepReason(standAsideReason, sizeof standAsideReason,
                   rtDynLibSymbol(library, "PLUG_ERROR"));
        return 0;
    }
    record->plugInit = rtDynLibSymbol(library, "PLUG_INIT");
    record->plugStart = rtDynLibSymbol(library, "PLUG_START");
    record->plugStop = rtDynLibSymbol(library, "PLUG_STOP");
    record->plugExit = rtDynLibSymbol(library, "PLUG_EXIT");
    record->plugError = rtDynLibSymbol(library, "PLUG_ERROR");
    return record->plugInit && record->plugStart && record->plugStop && record->plugExit &&
           record->plugError;
}

// The optional entry points (plugin.h), all looked up here; null where a plug-in has none.
void loadOptionalEntries(void* library, KlaPlugInExtras* extras) {
    extras->realtime = rtDynLibSymbol(library, "PLUG_REALTIME");
    extras->devices = rtDynLibSymbol(library, "PLUG_DEVICES");
    extras->setDevice = rtDynLibSymbol(library, "PLUG_SETDEVICE");
    extras->deviceState = rtDynLibSymbol(library, "PLUG_DEVICESTATE");
    extras->underruns = rtDynLibSymbol(library, "PLUG_UNDERRUNS");
    extras->latency = rtDynLibSymbol(library, "PLUG_LATENCY");
}

// Tries every candidate at prefix + name and keeps those that load.
void loadCandidates(const char* prefix, PlugInRecord* candidate) {
    size_t prefixLength = strlen(prefix);
    for (int32_t i = 0; i < KLA_PLUGIN_CANDIDATES; ++i) {
        size_t nameLength = strlen(klaPlugInCandidates[i]);
        char* fileName = static_cast<char*>(malloc(prefixLength + nameLength + 1));
        if (!fileName) continue;
        memcpy(fileName, prefix, prefixLength);
        memcpy(fileName + prefixLength, klaPlugInCandidates[i], nameLength + 1);
        int32_t loaded = loadPlugIn(fileName, candidate);
        free(fileName);
        if (!loaded) continue;
        int32_t count = klaEngine.plugInCount.load();
        klaEngine.plugIns[count] = *candidate;
        KlaPlugInExtras* extras = &klaEngine.plugInExtras[count];
        extras->candidate = i;
        loadOptionalEntries(candidate->library, extras);
        klaEngine.plugInCount.store(count + 1);
    }
}

// The open plug-in's optional entry points, or nullptr when no plug-in is open.
const KlaPlugInExtras* openExtras() {
    int32_t index = klaEngine.plugInIndex.load();
    return index >= 0 ? &klaEngine.plugInExtras[index] : nullptr;
}

bool isFolderWithoutSlash(const char* path) {
    size_t length = strlen(path);
    struct stat info;
    return length > 0 && path[length - 1] != '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The path is a prefix of the file names. A caller who names a folder without its trailing
// "/" would find nothing that way, so such a folder is searched when the prefix found nothing.
void discoverPlugIns() {
    char* path = klaCopyPlugInPath();
    if (!path) return;
    // Zeroed once: what one candidate leaves in it is seen by the next.
    PlugInRecord candidate;
    memset(&candidate, 0, sizeof candidate);
    loadCandidates(path, &candidate);
    if (klaEngine.plugInCount.load() == 0 && isFolderWithoutSlash(path)) {
        size_t length = strlen(path);
        char* folder = static_cast<char*>(malloc(length + 2));
        if (folder) {
            memcpy(folder, path, length);
            memcpy(folder + length, "/", 2);
            loadCandidates(folder, &candidate);
            free(folder);
        }
    }
    free(path);
    if (klaEngine.plugInCount.load() > 0) klaRegisterExitHook();
}

// What the mixer relies on in an opened record: 16-bit samples in one or two channels, and
// a buffer of whole frames whose channel buffer size still fits 32 bits. A plug-in that
// opened anything else is closed again as if it had failed.
bool usableFormat(const PlugInRecord* record) {
    int32_t channels = record->channels;
    return record->rate >= 1 && record->bits == 16 && (channels == 1 || channels == 2) &&
           record->frameSize == 2 * channels && record->bufferSize >= 4 &&
           record->bufferSize <= INT32_MAX - KLA_CHANNEL_BUFFER_SLACK &&
           record->bufferSize % record->frameSize == 0;
}

// Tells plug-in i which of its devices to open: the chosen one, or its default when the
// default is chosen or the choice names another plug-in. 0 with initFailure set when it cannot
// open the chosen one.
int32_t tellDevice(int32_t i, const KlaDeviceChoice& choice) {
    const KlaPlugInExtras& extras = klaEngine.plugInExtras[i];
    const char* device = choice.candidate == extras.candidate ? choice.device : nullptr;
    if (extras.setDevice) {
        if (reinterpret_cast<PLUG_SETDEVICE_FN>(extras.setDevice)(device) == 1) return 1;
        keepReason(initFailure, sizeof initFailure, klaEngine.plugIns[i].plugError);
        return 0;
    }
    if (!device || strcmp(device, KLA_DEFAULT_DEVICE) == 0) return 1;
    if (!initFailure[0])
        snprintf(initFailure, sizeof initFailure,
                 "%s offers only its default device (\"%s:%s\"), not \"%.100s\"",
                 klaPlugInCandidates[extras.candidate], klaPlugInPrefixes[extras.candidate],
                 KLA_DEFAULT_DEVICE, device);
    return 0;
}

// Opens the chosen device, or with the default chosen the first plug-in in order that opens
// its default device. A move (keepFormat) takes only a device that plays at the rate and on
// the channels the engine mixes now: loaded waves are already in that format. Returns 1, or
// 0 with initFailure set.
int32_t openOutput(const OutputRequest& request, const PlugInRecord* keepFormat) {
    const KlaDeviceChoice& choice = klaDeviceChoice;
    int32_t count = klaEngine.plugInCount.load();
    int32_t offered = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t candidate = klaEngine.plugInExtras[i].candidate;
        if (choice.candidate >= 0 && candidate != choice.candidate) continue;
        offered = 1;
        if (!tellDevice(i, choice)) continue;
        PlugInRecord* record = &klaEngine.plugIns[i];
        record->rate = request.rate;
        record->bits = 16;
        record->channels = request.channels;
        record->buffers = request.buffers;
        record->frames = request.frames;
        record->fillBuffer = klaFillBuffer;
        record->plugArgument = request.plugArgument;
        if (reinterpret_cast<PLUG_INIT_FN>(record->plugInit)(record) != 1) {
            keepReason(initFailure, sizeof initFailure, record->plugError);
            continue;
        }
        if (!usableFormat(record)) {
            reinterpret_cast<PLUG_EXIT_FN>(record->plugExit)();
            if (!initFailure[0])
                snprintf(initFailure, sizeof initFailure,
                         "%s opened a format the engine cannot mix (%d Hz, %d bits, %d "
                         "channels, %d bytes a buffer)",
                         klaPlugInCandidates[candidate], record->rate, record->bits,
                         record->channels, record->bufferSize);
            continue;
        }
        if (keepFormat &&
            (record->rate != keepFormat->rate || record->channels != keepFormat->channels)) {
            reinterpret_cast<PLUG_EXIT_FN>(record->plugExit)();
            if (!initFailure[0])
                snprintf(initFailure, sizeof initFailure,
                         "%s:%s plays %d Hz on %d channels, not the %d Hz on %d channels the "
                         "engine mixes now; open it with KLA_INIT instead",
                         klaPlugInPrefixes[candidate], record->deviceName, record->rate,
                         record->channels, keepFormat->rate, keepFormat->channels);
            continue;
        }
        klaEngine.plugInIndex.store(i);
        return 1;
    }
    if (!offered && choice.candidate >= 0 && !initFailure[0]) {
        snprintf(initFailure, sizeof initFailure, "the %s plug-in (%s) is not available%s%.180s",
                 klaPlugInPrefixes[choice.candidate], klaPlugInCandidates[choice.candidate],
                 standAsideReason[0] ? ": " : "", standAsideReason);
    }
    if (!initFailure[0]) snprintf(initFailure, sizeof initFailure, "%s", standAsideReason);
    return 0;
}

// The opened plug-in's record is the device format from here on.
void adoptDeviceFormat(const PlugInRecord* open) {
    klaFitChannelBuffers(open->bufferSize);
    klaInstallDeviceKernels(open->channels);
    klaInstallDspRoles(open->channels);
}

void closeOutput(PlugInRecord* open) {
    reinterpret_cast<PLUG_STOP_FN>(open->plugStop)();
    reinterpret_cast<PLUG_EXIT_FN>(open->plugExit)();
    klaEngine.plugInIndex.store(-1);
}

} // namespace

int32_t klaLoadPlugIns() {
    if (klaEngine.plugInCount.load() < 1) {
        standAsideReason[0] = 0;
        discoverPlugIns();
    }
    return klaEngine.plugInCount.load();
}

int32_t KLA_INIT(int32_t rate, int32_t channels, int32_t buffers, int32_t frames,
                 int32_t plugArgument) {
    initFailure[0] = 0;
    moveFailure[0] = 0;
    if (klaLoadPlugIns() == 0) {
        snprintf(initFailure, sizeof initFailure, "%s", standAsideReason);
        if (!initFailure[0]) {
            char* folder = klaCopyPlugInPath();
            snprintf(initFailure, sizeof initFailure, "no output plug-in could be loaded from %s",
                     folder ? folder : "");
            free(folder);
        }
        klaEngine.initialised.store(0);
        return 0;
    }
    if (PlugInRecord* open = klaOpenRecord()) closeOutput(open);
    lastRequest = OutputRequest{rate, channels, buffers, frames, plugArgument};
    if (!openOutput(lastRequest, nullptr)) {
        klaEngine.initialised.store(0);
        return 0;
    }
    initFailure[0] = 0;
    // The plug-in may have changed the format.
    adoptDeviceFormat(klaOpenRecord());
    klaEngine.initialised.store(1);
    return KLA_START();
}

void klaReportDeviceFailure(const char* why) {
    snprintf(moveFailure, sizeof moveFailure, "%s", why);
}

int32_t klaMoveOutput(const KlaDeviceChoice& previous) {
    PlugInRecord* open = klaOpenRecord();
    if (!open || klaEngine.initialised.load() != 1) return 1;
    const int32_t wasRunning = klaEngine.running.load();
    const PlugInRecord format = *open;
    // Nothing is mixed between the stop and the start: the sounds, the stream and the counters
    // go on from where they were, after a gap of the new device's start-up.
    closeOutput(open);
    klaEngine.running.store(0);
    initFailure[0] = 0;
    moveFailure[0] = 0;
    int32_t moved = openOutput(lastRequest, &format);
    if (!moved) {
        snprintf(moveFailure, sizeof moveFailure, "%s", initFailure);
        klaDeviceChoice = previous;
        initFailure[0] = 0;
        if (!openOutput(lastRequest, &format)) {
            klaEngine.initialised.store(0);
            return 0;
        }
    }
    initFailure[0] = 0;
    adoptDeviceFormat(klaOpenRecord());
    if (wasRunning) KLA_START();
    return moved;
}

int32_t KLA_START(void) {
    PlugInRecord* open = klaOpenRecord();
    if (!open) return 0;
    int32_t result = reinterpret_cast<PLUG_START_FN>(open->plugStart)();
    klaEngine.running.store(result);
    return result;
}

int32_t KLA_STOP(void) {
    PlugInRecord* open = klaOpenRecord();
    if (!open || klaEngine.running.load() == 0) return 1;
    int32_t result = reinterpret_cast<PLUG_STOP_FN>(open->plugStop)();
    if (result == 1) klaEngine.running.store(0);
    return result;
}

int32_t KLA_EXIT(void) {
    PlugInRecord* open = klaOpenRecord();
    if (!open) {
        // Plug-ins loaded for a list or by a failed KLA_INIT are looked for anew next time.
        klaEngine.plugInCount.store(0);
        return 1;
    }
    if (klaEngine.running.load() == 1) {
        KLA_STOP();
        klaEngine.running.store(0);
    }
    klaStreamShutdown();
    klaStreamDropEndFade();
    klaEmptyTables();
    reinterpret_cast<PLUG_EXIT_FN>(open->plugExit)();
    rtSleepMs(500);
    klaEngine.plugInCount.store(0);
    klaEngine.plugInIndex.store(-1);
    klaEngine.initialised.store(0);
    return 1;
}

const char* KLA_GET_PLUGPATH(void) {
    char* path = klaCopyPlugInPath();
    const char* text = klaKeepText(KLA_TEXT_PLUGPATH, path, INT32_MAX);
    free(path);
    return text;
}

int32_t KLA_SET_PLUGPATH(const char* path) {
    return klaReplacePlugInPath(path);
}

int32_t KLA_GET_NUMOFPLUGOUTS(void) {
    return klaEngine.plugInCount.load();
}

const char* KLA_GET_PLUGNAME(void) {
    PlugInRecord* open = klaOpenRecord();
    return klaKeepText(KLA_TEXT_PLUGNAME, open ? open->plugName : "", sizeof open->plugName);
}

const char* KLA_GET_PLUGDEVICE(void) {
    PlugInRecord* open = klaOpenRecord();
    return klaKeepText(KLA_TEXT_PLUGDEVICE, open ? open->deviceName : "", sizeof open->deviceName);
}

const char* KLA_GET_PLUGERROR(void) {
    PlugInRecord* open = klaOpenRecord();
    // With no plug-in open, the reason the last KLA_INIT gave for opening none.
    const char* text = open ? reinterpret_cast<PLUG_ERROR_FN>(open->plugError)() : initFailure;
    if (moveFailure[0]) text = moveFailure;
    return klaKeepText(KLA_TEXT_PLUGERROR, text, INT32_MAX);
}

#define KLA_PLUG_FIELD_GETTER(function, field)                                                     \
    int32_t function(void) {                                                                       \
        PlugInRecord* open = klaOpenRecord();                                                      \
        return open ? open->field : 0;                                                             \
    }
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGRATE, rate)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGBITS, bits)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGCHANNELS, channels)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGBUFFERS, buffers)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGBUFFERSIZE, bufferSize)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGFRAMES, frames)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGFRAMESIZE, frameSize)
KLA_PLUG_FIELD_GETTER(KLA_GET_PLUGSIGNED, isSigned)
#undef KLA_PLUG_FIELD_GETTER

int32_t KLA_GET_PLUGRUNNING(void) {
    return klaEngine.running.load();
}

int32_t KLA_GET_PLUGREALTIME(void) {
    const KlaPlugInExtras* extras = openExtras();
    if (!extras) return KLA_REALTIME_NONE;
    if (!extras->realtime) return KLA_REALTIME_UNKNOWN;
    switch (reinterpret_cast<PLUG_REALTIME_FN>(extras->realtime)()) {
    case PLUG_REALTIME_NONE:
        return KLA_REALTIME_NONE;
    case PLUG_REALTIME_OWN:
        return KLA_REALTIME_OWN;
    case PLUG_REALTIME_RTKIT:
        return KLA_REALTIME_RTKIT;
    default:
        return KLA_REALTIME_UNKNOWN;
    }
}

int32_t KLA_GET_UNDERRUNS(void) {
    const KlaPlugInExtras* extras = openExtras();
    if (!extras || !extras->underruns) return -1;
    int32_t count = reinterpret_cast<PLUG_UNDERRUNS_FN>(extras->underruns)();
    return count < 0 ? -1 : count;
}

double KLA_GET_LATENCY(void) {
    const KlaPlugInExtras* extras = openExtras();
    if (!extras || !extras->latency) return 0.0;
    double seconds = reinterpret_cast<PLUG_LATENCY_FN>(extras->latency)();
    // Not a number, negative or absurd: unknown.
    return seconds > 0.0 && seconds < 3600.0 ? seconds : 0.0;
}
