// Millisecond sleep of the calling thread.
#pragma once
#include <stdint.h>

// Sleeps at least ms milliseconds (0 or less just yields).
void rtSleepMs(int32_t ms);
