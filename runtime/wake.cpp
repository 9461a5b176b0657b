#include "runtime/wake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t),
              "the kernel waits on the atomic's own four bytes");

void rtWaitWhileEqual(std::atomic<int32_t>* word, int32_t value, int32_t ms) {
    if (ms <= 0 || word->load(std::memory_order_acquire) != value) return;
    const timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // Returns when woken, at the time limit, when the word no longer holds the value (EAGAIN)
    // or on a signal; each is an early or timely return the caller handles the same way.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, value, &limit, nullptr,
            0);
}

void rtWakeWaiters(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}
