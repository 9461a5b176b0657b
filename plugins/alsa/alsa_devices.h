// The ALSA devices libplug-alsa.so lists and may be told to open.
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// The device chosen with PLUG_SETDEVICE, else the one named by KLA_ALSA_DEVICE, else "default".
const char* alsaChosenDevice();
// PLUG_DEVICES: the playback PCMs of ALSA's name hints a user would pick.
int32_t alsaListDevices(PLUG_DEVICE_FOUND found, void* context);
// PLUG_SETDEVICE: null or "" for the default; otherwise only a listed device or a card's
// "hw:N,D" / "plughw:N,D", never a PCM definition (which could write a file or start a command).
int32_t alsaChooseDevice(const char* name);
