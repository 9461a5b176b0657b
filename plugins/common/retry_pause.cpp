/*
 * Spaces fruitless device retries at least kRetryPauseSeconds apart, measured on the monotonic
 * clock of pacerNow. A reset makes the next wait return at once.
 */
#include "plugins/common/retry_pause.h"

#include <time.h>

#include "plugins/common/wall_pacer.h"

void retryPauseReset(RetryPause* pause) {
    pause->lastTry = 0.0;
}

void retryPauseWait(RetryPause* pause) {
    double now = pacerNow();
    double left = pause->lastTry + kRetryPauseSeconds - now;
    if (pause->lastTry > 0.0 && left > 0.0) {
        timespec wait{0, static_cast<long>(left * 1e9)};
        nanosleep(&wait, nullptr);
        now = pacerNow();
    }
    pause->lastTry = now;
}
