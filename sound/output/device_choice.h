// The output device the program chose with KLA_SET_DEVICE (kla.h, "Devices").
#pragma once
#include <stddef.h>
#include <stdint.h>

// The device part that names a plug-in's default device.
#define KLA_DEFAULT_DEVICE "default"
enum { KLA_DEVICE_NAME_MAX = 512 };

struct KlaDeviceChoice {
    int32_t candidate;                // the plug-in the prefix names; -1: the default
    char device[KLA_DEVICE_NAME_MAX]; // the name within that plug-in
};
// Set and read on the program's controlling thread only (KLA_SET_DEVICE, KLA_INIT).
extern KlaDeviceChoice klaDeviceChoice;

// Splits "prefix:device" into a choice; null or "" is the default. 0 with the reason in why
// when the prefix names no plug-in or the name is empty or too long.
int32_t klaParseDeviceName(const char* name, KlaDeviceChoice* choice, char* why, size_t whySize);
