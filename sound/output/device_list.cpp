// The output devices: the list taken from every loaded plug-in, the program's choice, and the
// counter of device events (kla.h, "Devices").
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/output/device_choice.h"
#include "sound/output/plugin_host.h"

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct DeviceEntry {
    char* name; // "prefix:device", malloc'ed
    char* description;
};

// The list from the last KLA_GET_NUMOFDEVICES. A lock of its own, so that a thread reading an
// entry never sees the list half replaced by another thread's call.
std::mutex listLock;
DeviceEntry* entries;
int32_t entryCount;
int32_t entryCapacity;
uint64_t listFingerprint; // of the names, so that a changed list counts as an event
int32_t listTaken;

// Events the engine itself sees: a changed list, the output moved. Plus, per candidate, the
// plug-in's own counter as last read, so that the sum never falls when a plug-in is unloaded
// and loaded again.
std::atomic<int32_t> engineEvents{0};
std::atomic<int32_t> seenPlugInEvents[KLA_PLUGIN_CANDIDATES];

char* copyText(const char* text) {
    if (!text) text = "";
    size_t length = strlen(text);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

void clearList() {
    for (int32_t i = 0; i < entryCount; ++i) {
        free(entries[i].name);
        free(entries[i].description);
    }
    entryCount = 0;
}

void addEntry(const char* prefix, const char* device, const char* description) {
    if (!device || !device[0]) return;
    if (entryCount == entryCapacity) {
        int32_t capacity = entryCapacity ? entryCapacity * 2 : 16;
        auto* grown = static_cast<DeviceEntry*>(realloc(entries, capacity * sizeof(DeviceEntry)));
        if (!grown) return;
        entries = grown;
        entryCapacity = capacity;
    }
    size_t length = strlen(prefix) + 1 + strlen(device) + 1;
    char* name = static_cast<char*>(malloc(length));
    char* text = copyText(description);
    if (!name || !text) {
        free(name);
        free(text);
        return;
    }
    snprintf(name, length, "%s:%s", prefix, device);
    entries[entryCount++] = DeviceEntry{name, text};
}

void deviceFound(void* context, const char* device, const char* description) {
    addEntry(static_cast<const char*>(context), device, description);
}

uint64_t fingerprint() {
    uint64_t hash = 1469598103934665603ull;
    for (int32_t i = 0; i < entryCount; ++i) {
        for (const char* c = entries[i].name; *c; ++c)
            hash = (hash ^ uint8_t(*c)) * 1099511628211ull;
        hash = (hash ^ 0xff) * 1099511628211ull;
    }
    return hash;
}

// Lists what plug-in i can open; a plug-in that cannot list offers its default device.
void listPlugIn(int32_t i) {
    const KlaPlugInExtras& extras = klaEngine.plugInExtras[i];
    const char* prefix = klaPlugInPrefixes[extras.candidate];
    int32_t listed = -1;
    if (extras.devices) {
        listed = reinterpret_cast<PLUG_DEVICES_FN>(extras.devices)(deviceFound,
                                                                   const_cast<char*>(prefix));
    }
    if (listed < 0) {
        char description[160];
        snprintf(description, sizeof description, "the default device of %s",
                 klaPlugInCandidates[extras.candidate]);
        addEntry(prefix, KLA_DEFAULT_DEVICE, description);
    }
}

} // namespace

int32_t KLA_GET_NUMOFDEVICES(void) {
    int32_t count = klaLoadPlugIns();
    std::lock_guard<std::mutex> hold(listLock);
    clearList();
    for (int32_t i = 0; i < count; ++i) listPlugIn(i);
    uint64_t taken = fingerprint();
    if (listTaken && taken != listFingerprint) engineEvents.fetch_add(1);
    listFingerprint = taken;
    listTaken = 1;
    return entryCount;
}

int32_t KLA_GET_DEVICEINFO(int32_t index, const char** name, const char** description) {
    std::lock_guard<std::mutex> hold(listLock);
    const int32_t found = index >= 0 && index < entryCount;
    const char* nameText = found ? entries[index].name : "";
    const char* descriptionText = found ? entries[index].description : "";
    if (name) *name = klaKeepText(KLA_TEXT_DEVICENAME, nameText, INT32_MAX);
    if (description)
        *description = klaKeepText(KLA_TEXT_DEVICEDESCRIPTION, descriptionText, INT32_MAX);
    return found;
}

int32_t KLA_SET_DEVICE(const char* name) {
    KlaDeviceChoice wanted;
    char why[256];
    if (!klaParseDeviceName(name, &wanted, why, sizeof why)) {
        klaReportDeviceFailure(why);
        return 0;
    }
    klaReportDeviceFailure("");
    const KlaDeviceChoice previous = klaDeviceChoice;
    if (previous.candidate == wanted.candidate && strcmp(previous.device, wanted.device) == 0 &&
        klaOpenRecord()) {
        return 1;
    }
    klaDeviceChoice = wanted;
    int32_t moved = klaMoveOutput(previous);
    if (klaOpenRecord()) engineEvents.fetch_add(1);
    return moved;
}

int32_t KLA_GET_DEVICESTATE(void) {
    int32_t count = klaEngine.plugInCount.load();
    for (int32_t i = 0; i < count; ++i) {
        const KlaPlugInExtras& extras = klaEngine.plugInExtras[i];
        if (!extras.deviceState) continue;
        int32_t now = reinterpret_cast<PLUG_DEVICESTATE_FN>(extras.deviceState)(nullptr);
        int32_t before = seenPlugInEvents[extras.candidate].exchange(now);
        if (now > before) engineEvents.fetch_add(now - before);
    }
    return engineEvents.load();
}

int32_t KLA_GET_DEVICELOST(void) {
    int32_t index = klaEngine.plugInIndex.load();
    if (index < 0) return 0;
    const KlaPlugInExtras& extras = klaEngine.plugInExtras[index];
    if (!extras.deviceState) return 0;
    int32_t lost = 0;
    reinterpret_cast<PLUG_DEVICESTATE_FN>(extras.deviceState)(&lost);
    return lost ? 1 : 0;
}
