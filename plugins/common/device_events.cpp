/*
 * Keeps a process-wide event counter and a lost flag in atomics, so any thread can write or read
 * them without a lock.
 */
#include "plugins/common/device_events.h"

#include <atomic>

namespace {

std::atomic<int32_t> events{0};
std::atomic<int32_t> deviceLost{0};

} // namespace

void deviceEventsCount() {
    events.fetch_add(1, std::memory_order_release);
}

void deviceEventsSetLost(int32_t lost) {
    // exchange returns the previous flag, so setting the same state again counts no event.
    if (deviceLost.exchange(lost ? 1 : 0) != (lost ? 1 : 0)) deviceEventsCount();
}

int32_t deviceEventsRead(int32_t* lost) {
    if (lost) *lost = deviceLost.load();
    return events.load(std::memory_order_acquire);
}
