/*
 * Timing helpers on the monotonic clock, plus a failure counter that check increments.
 */
#include "tests/plugins/host_support.h"

#include <stdio.h>
#include <time.h>

int failures;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleepMs(int ms) {
    // Splits milliseconds, so 1500 becomes 1 second and 500000000 nanoseconds.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "FAILED: %s\n", what);
    failures++;
}
