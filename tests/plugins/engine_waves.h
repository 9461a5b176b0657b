// Waves and waiting shared by the test programs that play through the engine (after KLA_INIT).
#pragma once

#include <stdint.h>

// A wave of the given seconds in the device's format whose sample i is sin(phase(i / rate)) at
// half scale on every channel; -1 (and a message) when KLA_CREATE_WAVE fails.
int32_t makeWave(double seconds, double (*phase)(double t));

// makeWave of a sine of the given frequency.
int32_t makeSineWave(double frequency, double seconds);

// Waits until the engine has mixed the given seconds of output; 0 on timeout.
int32_t awaitPlayTime(double seconds, double timeoutSeconds);
