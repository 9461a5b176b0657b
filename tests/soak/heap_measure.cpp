#include "tests/soak/heap_measure.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sound/core/deferred_free.h"
#include "sound/core/tables.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <stddef.h>
// The sanitizers' allocator statistics (both runtimes provide it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define HEAP_SANITIZED 1
#else
#include <malloc.h>
#define HEAP_SANITIZED 0
#endif

namespace {

// Entries per table chunk (tables.cpp).
const long long kChunkEntries = 256;

struct Charge {
    long long size, counted;
};
// The sizes measured so far; the engine holds blocks of a handful of sizes.
Charge charges[32];
int chargeCount = 0;

// What the allocator counts for one block of the given size: the least of a few trials, since
// malloc may hand out a slightly larger piece when the free piece it splits has little left.
long long measuredCharge(long long size) {
    long long least = -1;
    for (int trial = 0; trial < 3; ++trial) {
        long long before = heapInUse();
        void* volatile block = malloc(static_cast<size_t>(size));
        long long counted = heapInUse() - before;
        free(block);
        if (least < 0 || counted < least) least = counted;
    }
    return least;
}

long long charged(long long size) {
    if (size <= 0) return 0;
    for (int i = 0; i < chargeCount; ++i)
        if (charges[i].size == size) return charges[i].counted;
    long long counted = measuredCharge(size);
    if (chargeCount < static_cast<int>(sizeof charges / sizeof charges[0]))
        charges[chargeCount++] = Charge{size, counted};
    return counted;
}

template <typename Entry> long long tableBytes(int32_t entries) {
    long long chunks = (entries + kChunkEntries - 1) / kChunkEntries;
    return chunks * charged(kChunkEntries * static_cast<long long>(sizeof(Entry)));
}

} // namespace

long long heapInUse() {
#if HEAP_SANITIZED
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// malloc counts the blocks in its per-thread caches as in use (up to a few hundred KiB per
// thread, filled at random), so a plain build judges the heap only with those caches off.
bool heapJudged() {
#if HEAP_SANITIZED
    return true;
#else
    const char* tunables = getenv("GLIBC_TUNABLES");
    return tunables && strstr(tunables, "glibc.malloc.tcache_count=0");
#endif
}

long long engineHeldBytes() {
    long long bytes = tableBytes<KlaSound>(klaSoundCount()) + tableBytes<KlaWave>(klaWaveCount()) +
                      charged(klaRetiredListBytes());
    for (int32_t i = 0; i < klaSoundCount(); ++i)
        bytes += charged(klaSoundAt(i)->channelBufferBytes.load());
    return bytes;
}
