// Whether a sound server answers, asked without starting one.
#pragma once
#include <stdint.h>

// 1 when the server (PULSE_SERVER or the user's default) accepts a connection within
// timeoutSeconds; otherwise 0 with the error text set.
int32_t serverAnswers(double timeoutSeconds);
