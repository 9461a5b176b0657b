#include "runtime/sleep.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

void rtSleepMs(int32_t ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal must not cut the sleep short.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
