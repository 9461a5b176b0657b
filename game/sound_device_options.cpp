/*
 * Takes the sound device options out of argv before the rest of start-up and compacts argv in
 * place, so later parsers see only the other arguments. Listing the devices, or a device name the
 * engine refuses, ends the process.
 */
#include "game/sound_device_options.h"

#include "sound/kla.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void listSoundDevices() {
    int32_t count = KLA_GET_NUMOFDEVICES();
    // Having no device at all exits with status 1; a wrong option exits with 2.
    if (count < 1) {
        fprintf(stderr, "wiesenfund: keine Ausgabegeraete / no output devices: %s\n",
                KLA_GET_PLUGERROR());
        exit(1);
    }
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* description = nullptr;
        // A device whose info cannot be read is skipped silently.
        if (KLA_GET_DEVICEINFO(i, &name, &description)) printf("%-40s %s\n", name, description);
    }
    exit(0);
}

void chooseSoundDevice(const char* name) {
    if (KLA_SET_DEVICE(name)) return;
    fprintf(stderr, "wiesenfund: --device %s: %s (wiesenfund --list-devices)\n", name,
            KLA_GET_PLUGERROR());
    exit(2);
}

} // namespace

void takeSoundDeviceOptions(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (strcmp(argv[i], "--list-devices") == 0) {
            listSoundDevices();
        } else if (strcmp(argv[i], "--device") == 0) {
            if (i + 1 >= *argc) {
                fprintf(stderr, "wiesenfund: --device: Name fehlt / missing name\n");
                exit(2);
            }
            // The name is consumed, so "--device --list-devices" chooses a device named
            // "--list-devices".
            chooseSoundDevice(argv[++i]);
        } else {
            argv[kept++] = argv[i];
        }
    }
    // kept never exceeds *argc, so this writes within argv and ends the list with a null.
    argv[kept] = nullptr;
    *argc = kept;
}
