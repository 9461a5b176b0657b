#include "plugins/alsa/alsa_devices.h"

#include <alsa/asoundlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/alsa/alsa_device.h"
#include "plugins/common/plug_error.h"

namespace {

// "" while the default is chosen. Written before PLUG_INIT on the caller's thread and read by
// the playback thread it then starts.
char chosenDevice[512];

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The PCMs a user would pick: the default, the sound server's, the null device, and each
// card's own (hw:, plughw:). The others of the hints (front:, surround51:, dmix:, ...) are
// ways into the same cards for special uses.
bool isOffered(const char* name) {
    return strcmp(name, "default") == 0 || strcmp(name, "pulse") == 0 ||
           strcmp(name, "pipewire") == 0 || strcmp(name, "null") == 0 || startsWith(name, "hw:") ||
           startsWith(name, "plughw:");
}

// "hw:1", "hw:1,0", "plughw:1,0,0": a card by number, which the hints name by its id instead.
bool isCardNumber(const char* name) {
    const char* rest = startsWith(name, "plughw:") ? name + 7
                       : startsWith(name, "hw:")   ? name + 3
                                                   : nullptr;
    if (!rest || !*rest) return false;
    int32_t parts = 1;
    for (const char* c = rest; *c; ++c) {
        if (*c == ',') {
            if (c == rest || c[1] == 0 || c[-1] == ',' || ++parts > 3) return false;
        } else if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// The hint's description on one line: "card, device\nwhat it does" becomes "card, device; what
// it does".
void oneLine(const char* text, char* out, size_t size) {
    snprintf(out, size, "%s", text ? text : "");
    for (char* c = out; *c; ++c) {
        if (*c == '\n') *c = ';';
    }
    char* semicolon = strchr(out, ';');
    if (semicolon && semicolon[1] != ' ' && strlen(out) + 2 < size) {
        memmove(semicolon + 2, semicolon + 1, strlen(semicolon + 1) + 1);
        semicolon[1] = ' ';
    }
}

struct Listing {
    PLUG_DEVICE_FOUND found;
    void* context;
    const char* wanted; // when not null: only whether this name is among them
    int32_t count;
};

int32_t walkHints(Listing* listing) {
    alsaSilenceLibrary();
    void** hints = nullptr;
    int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) {
        plugErrorSet("ALSA: cannot list the devices: %s", snd_strerror(err));
        return -1;
    }
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction means both.
        bool playback = !direction || strcmp(direction, "Output") == 0;
        if (name && playback && isOffered(name)) {
            if (listing->wanted) {
                if (strcmp(name, listing->wanted) == 0) listing->count++;
            } else {
                char line[256];
                oneLine(description, line, sizeof line);
                listing->found(listing->context, name, line);
                listing->count++;
            }
        }
        free(name);
        free(description);
        free(direction);
    }
    snd_device_name_free_hint(hints);
    return listing->count;
}

} // namespace

const char* alsaChosenDevice() {
    if (chosenDevice[0]) return chosenDevice;
    const char* name = getenv("KLA_ALSA_DEVICE");
    return name && name[0] ? name : "default";
}

int32_t alsaListDevices(PLUG_DEVICE_FOUND found, void* context) {
    Listing listing{found, context, nullptr, 0};
    return walkHints(&listing);
}

int32_t alsaChooseDevice(const char* name) {
    if (!name || !name[0]) {
        chosenDevice[0] = 0;
        return 1;
    }
    if (strlen(name) >= sizeof chosenDevice) {
        plugErrorSet("ALSA: the device name is too long");
        return 0;
    }
    Listing listing{nullptr, nullptr, name, 0};
    if (!isCardNumber(name) && walkHints(&listing) <= 0) {
        plugErrorSet("ALSA: \"%.200s\" is not one of the devices ALSA lists here", name);
        return 0;
    }
    snprintf(chosenDevice, sizeof chosenDevice, "%s", name);
    return 1;
}
