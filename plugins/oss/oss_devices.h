// The OSS devices libplug-dsp.so lists and may be told to open.
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

// The device chosen with PLUG_SETDEVICE, else the one named by KLA_OSS_DEVICE, else /dev/dsp.
const char* ossDevicePath();
// PLUG_DEVICES: the /dev/dsp* character devices.
int32_t ossListDevices(PLUG_DEVICE_FOUND found, void* context);
// PLUG_SETDEVICE: null or "" for the default; otherwise only "/dev/dsp" followed by digits, so
// that a name can lead nowhere but to a sound device.
int32_t ossChooseDevice(const char* name);
