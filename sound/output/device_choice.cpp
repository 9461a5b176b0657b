/*
 * Splits a device name of the form "prefix:device" into the plug-in candidate and the device name
 * within it. The prefix is compared in full against each entry of klaPlugInPrefixes.
 */
#include "sound/output/device_choice.h"

#include <stdio.h>
#include <string.h>

#include "sound/core/engine_state.h"

KlaDeviceChoice klaDeviceChoice = {-1, {0}};

int32_t klaParseDeviceName(const char* name, KlaDeviceChoice* choice, char* why, size_t whySize) {
    choice->candidate = -1;
    choice->device[0] = 0;
    if (!name || !name[0]) return 1;
    const char* colon = strchr(name, ':');
    if (colon) {
        size_t prefixLength = static_cast<size_t>(colon - name);
        // No break: if two prefixes matched, the later one would win.
        for (int32_t i = 0; i < KLA_PLUGIN_CANDIDATES; ++i) {
            if (strlen(klaPlugInPrefixes[i]) == prefixLength &&
                strncmp(name, klaPlugInPrefixes[i], prefixLength) == 0) {
                choice->candidate = i;
            }
        }
    }
    if (choice->candidate < 0) {
        // %.64s limits the quoted name to 64 bytes, however long the name is.
        snprintf(why, whySize,
                 "\"%.64s\" is no device name: a name starts with alsa:, oss: or server: "
                 "(KLA_GET_DEVICEINFO lists them)",
                 name);
        return 0;
    }
    const char* device = colon + 1;
    size_t length = strlen(device);
    // The name must fit with its terminator, so at most 511 bytes are allowed. The candidate is
    // reset, so a failed parse never leaves a half-filled choice.
    if (length == 0 || length >= sizeof choice->device) {
        snprintf(why, whySize,
                 "\"%.64s\" names no device after its prefix, or a name longer "
                 "than %d bytes",
                 name, KLA_DEVICE_NAME_MAX - 1);
        choice->candidate = -1;
        return 0;
    }
    memcpy(choice->device, device, length + 1);
    return 1;
}
