// What the plug-in host and the mixing pass (sound/output) need of the master filters and the
// pitch shifter.
#pragma once
#include <stdint.h>

// Installs the mono (1 channel) or stereo pitchShift and masterFilter roles and resets the
// pitch shifter (KLA_INIT).
void klaInstallDspRoles(int32_t channels);

// Runs master filters 0..9 in order over a finished output buffer (each that is enabled and
// has a gain other than 0 dB).
void klaRunMasterFilters(void* buffer, int32_t nBytes);
