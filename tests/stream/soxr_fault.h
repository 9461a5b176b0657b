// libsoxr failing or stalling on demand, for the stream's converter failures. The test program
// defines soxr_create and soxr_process itself; its own definitions come before the library's,
// so the engine linked into it calls these, which call libsoxr's unless a test asks otherwise.
#pragma once
#include <stdint.h>

enum SoxrFault {
    kSoxrWorks,        // libsoxr as it is
    kSoxrCreateFails,  // soxr_create gives no converter and an error
    kSoxrProcessFails, // soxr_process returns an error
    kSoxrProcessHolds, // soxr_process waits until releaseHeldSoxr()
};

void setSoxrFault(SoxrFault fault);
// Ends the holding: held calls and later ones go on to libsoxr.
void releaseHeldSoxr();
// soxr_process calls that are holding or have held.
int32_t heldSoxrCalls();
