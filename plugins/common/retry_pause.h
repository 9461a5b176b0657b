// Keeps a device loop from retrying a failing call in a tight loop: a try that brought nothing
// (no bytes taken, a wait that returned at once, a recovery) is followed by the next try no
// sooner than a few milliseconds later, whatever the device answers.
#pragma once
#include <stdint.h>

struct RetryPause {
    double lastTry; // monotonic seconds of the last fruitless try; 0 before the first
};

// Shortest time between two fruitless tries: at most 200 a second, which costs nothing.
const double kRetryPauseSeconds = 0.005;

void retryPauseReset(RetryPause* pause);
// Called before each retry after a fruitless try: sleeps for what is left of the pause since
// the previous fruitless try, then notes the time.
void retryPauseWait(RetryPause* pause);
