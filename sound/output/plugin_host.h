// What the device list and choice (device_list.cpp) need from the plug-in host.
#pragma once
#include <stdint.h>

#include "sound/output/device_choice.h"

// Loads the plug-ins from the plug-in path unless some are loaded; returns how many are.
int32_t klaLoadPlugIns();
// Moves an open output to the device now in klaDeviceChoice, asking for the format of the last
// KLA_INIT; the engine's sounds, stream and counters stay as they are. 1 when moved (or when
// nothing is open). 0 when the new device does not open or plays another format: then the
// choice is set back to previous and the output reopened there, and KLA_GET_PLUGERROR says why.
int32_t klaMoveOutput(const KlaDeviceChoice& previous);
// The reason KLA_GET_PLUGERROR gives for a failed KLA_SET_DEVICE until the next KLA_INIT.
void klaReportDeviceFailure(const char* why);
