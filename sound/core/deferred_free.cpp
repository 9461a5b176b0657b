// Epoch-based deferred freeing. The mixer bumps mixerEpoch on entry and on exit, so an odd
// value means a call is in progress. A block retired while the epoch was even cannot be seen
// by any call (the next call starts after the block was unlinked); a block retired during
// call E may be in use until the epoch moves on from E.
#include "sound/core/deferred_free.h"

#include <atomic>
#include <mutex>
#include <stdlib.h>

namespace {

struct RetiredBlock {
    void* block;
    uint32_t epoch;
};

std::atomic<uint32_t> mixerEpoch{0};
std::mutex retiredLock;
RetiredBlock* retired = nullptr;
int32_t retiredCount = 0;
int32_t retiredCapacity = 0;

bool safeToFree(uint32_t retiredAt, uint32_t now) {
    return (retiredAt & 1u) == 0 || now != retiredAt;
}

} // namespace

void klaMixerEnter() {
    mixerEpoch.fetch_add(1, std::memory_order_seq_cst);
    // Orders the bump before the mixer's first read of a table field.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void klaMixerLeave() {
    mixerEpoch.fetch_add(1, std::memory_order_release);
}

void klaRetire(void* block) {
    if (!block) return;
    // The caller's unlinking stores come before this read of the epoch.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint32_t now = mixerEpoch.load(std::memory_order_acquire);
    if ((now & 1u) == 0) {
        free(block);
        return;
    }
    std::lock_guard<std::mutex> guard(retiredLock);
    if (retiredCount == retiredCapacity) {
        int32_t capacity = retiredCapacity ? retiredCapacity * 2 : 64;
        auto* grown = static_cast<RetiredBlock*>(
            realloc(retired, static_cast<size_t>(capacity) * sizeof(RetiredBlock)));
        // Without room the block is kept alive for good rather than freed too early.
        if (!grown) return;
        retired = grown;
        retiredCapacity = capacity;
    }
    retired[retiredCount++] = RetiredBlock{block, now};
}

void klaReclaimRetired() {
    std::lock_guard<std::mutex> guard(retiredLock);
    if (retiredCount == 0) return;
    uint32_t now = mixerEpoch.load(std::memory_order_acquire);
    int32_t kept = 0;
    for (int32_t i = 0; i < retiredCount; ++i) {
        if (safeToFree(retired[i].epoch, now))
            free(retired[i].block);
        else
            retired[kept++] = retired[i];
    }
    retiredCount = kept;
}

int32_t klaRetiredCount() {
    std::lock_guard<std::mutex> guard(retiredLock);
    return retiredCount;
}

int32_t klaRetiredListBytes() {
    std::lock_guard<std::mutex> guard(retiredLock);
    return retiredCapacity * static_cast<int32_t>(sizeof(RetiredBlock));
}
