/*
 * Keeps the OSS device choice in a static path buffer and lists the dsp character devices in /dev.
 * ossChooseDevice checks and stores a path, ossDevicePath returns it or falls back to the
 * environment variable and then the fixed prefix, and ossListDevices hands each match to the
 * caller's callback.
 */
#include "plugins/oss/oss_devices.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "plugins/common/plug_error.h"

namespace {

const char kDevicePrefix[] = "/dev/dsp";

// "" while the default is chosen. Written before PLUG_INIT on the caller's thread and read by
// the playback thread it then starts.
char chosenPath[64];

// "dsp", "dsp1", "dsp12": the OSS playback devices' file names in /dev.
bool isDspName(const char* name) {
    // A bare "dsp" passes too, since the loop then finds no characters to check.
    if (strncmp(name, "dsp", 3) != 0) return false;
    for (const char* c = name + 3; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

} // namespace

const char* ossDevicePath() {
    if (chosenPath[0]) return chosenPath;
    const char* path = getenv("KLA_OSS_DEVICE");
    return path && path[0] ? path : kDevicePrefix;
}

int32_t ossListDevices(PLUG_DEVICE_FOUND found, void* context) {
    DIR* folder = opendir("/dev");
    if (!folder) {
        plugErrorSet("OSS: cannot read /dev");
        return -1;
    }
    int32_t count = 0;
    while (dirent* entry = readdir(folder)) {
        if (!isDspName(entry->d_name)) continue;
        // Room for d_name plus "/dev/" and the terminator, so the path is never cut short.
        char path[sizeof entry->d_name + 8];
        snprintf(path, sizeof path, "/dev/%s", entry->d_name);
        struct stat info {};
        // stat follows links, so a link to a character device is listed as well; entries that
        // vanish or are not character devices are skipped.
        if (stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        found(context, path, "OSS sound device");
        count++;
    }
    closedir(folder);
    return count;
}

int32_t ossChooseDevice(const char* name) {
    if (!name || !name[0]) {
        chosenPath[0] = 0;
        return 1;
    }
    // isDspName gets the name from "dsp" on: for "/dev/dsp1", prefix is 8 and name + 5 is "dsp1".
    const size_t prefix = sizeof kDevicePrefix - 1;
    if (strncmp(name, kDevicePrefix, prefix) != 0 || !isDspName(name + prefix - 3) ||
        strlen(name) >= sizeof chosenPath) {
        plugErrorSet("OSS: \"%.200s\" is not an OSS device name (/dev/dsp, /dev/dsp1, ...)", name);
        return 0;
    }
    snprintf(chosenPath, sizeof chosenPath, "%s", name);
    return 1;
}
