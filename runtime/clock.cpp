/*
 * Returns the current wall-clock time as seconds plus microseconds in one double.
 */
#include "runtime/clock.h"

#include <sys/time.h>

double rtClockSeconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 1e-6;
}
