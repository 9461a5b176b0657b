/*
 * Keeps the wave and sound tables as arrays of atomic chunk pointers, each chunk holding 256
 * records allocated on first use, with one atomic count per table. Slot takers reuse the lowest
 * free record or allocate the chunk for the next index, then raise the count with a release store,
 * so a reader that acquires the count also finds the chunk pointer. The handle checks combine the
 * engine's initialised flag, both counts and each record's own fields. The loop count and the play
 * range each have a lock-free write path that a concurrent reader can detect.
 */
#include "sound/core/tables.h"

#include "sound/core/engine_state.h"

#include <new>

namespace {

constexpr int32_t kChunkShift = 8;
constexpr int32_t kChunkSize = 1 << kChunkShift;
constexpr int32_t kMaxChunks = 16384; // 4 Mi entries per table

std::atomic<KlaWave*> waveChunks[kMaxChunks];
std::atomic<KlaSound*> soundChunks[kMaxChunks];
std::atomic<int32_t> waveCount{0};
std::atomic<int32_t> soundCount{0};

// Makes sure the chunk holding index exists; publishes it before the count can reach it.
template <typename Entry> bool ensureChunk(std::atomic<Entry*>* chunks, int32_t index) {
    // Index 300 lies in chunk 300 >> 8 = 1; entryAt then takes offset 300 & 255 = 44 within it.
    int32_t chunk = index >> kChunkShift;
    if (chunk >= kMaxChunks) return false;
    // A chunk allocated by an earlier growth, including one kept after klaResetWaveCount, is
    // reused as it stands.
    if (chunks[chunk].load(std::memory_order_acquire)) return true;
    // The () value-initialises every record, so each atomic starts at zero or null, which the slot
    // scans and handle checks read as a free entry.
    Entry* fresh = new (std::nothrow) Entry[kChunkSize](); // zero-filled
    if (!fresh) return false;
    // Pairs with the acquire load in entryAt and ensureChunk.
    chunks[chunk].store(fresh, std::memory_order_release);
    return true;
}

// The index must lie below an acquired count: only then is its chunk known to be published, since
// the count is raised only after ensureChunk succeeds.
template <typename Entry> Entry* entryAt(std::atomic<Entry*>* chunks, int32_t index) {
    return chunks[index >> kChunkShift].load(std::memory_order_acquire) +
           (index & (kChunkSize - 1));
}

} // namespace

std::mutex klaTableLock;

int32_t klaWaveCount() {
    return waveCount.load(std::memory_order_acquire);
}
int32_t klaSoundCount() {
    return soundCount.load(std::memory_order_acquire);
}
KlaWave* klaWaveAt(int32_t index) {
    return entryAt(waveChunks, index);
}
KlaSound* klaSoundAt(int32_t index) {
    return entryAt(soundChunks, index);
}

int32_t klaTakeWaveSlot() {
    // Relaxed is enough here because callers hold klaTableLock. With records 0 to 2 and record 1
    // freed, the scan returns 1 and the table does not grow.
    int32_t count = waveCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        if (!klaWaveAt(i)->samples.load(std::memory_order_relaxed)) return i;
    if (!ensureChunk(waveChunks, count)) return -1;
    // Release store, so the new chunk is visible to any thread that acquires the new count.
    waveCount.store(count + 1, std::memory_order_release);
    return count;
}

int32_t klaTakeSoundSlot() {
    int32_t count = soundCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        if (!klaSoundAt(i)->waveStart.load(std::memory_order_acquire)) return i;
    if (!ensureChunk(soundChunks, count)) return -1;
    soundCount.store(count + 1, std::memory_order_release);
    return count;
}

void klaResetWaveCount() {
    waveCount.store(0, std::memory_order_release);
}

int32_t klaIsValidWave(int32_t handle) {
    if (klaEngine.initialised.load() != 1) return 0;
    int32_t count = klaWaveCount();
    if (count < 1 || handle < 0 || handle >= count) return 0;
    KlaWave* wave = klaWaveAt(handle);
    return wave->samples.load() != nullptr && wave->byteLength.load() >= 1;
}

int32_t klaIsValidSound(int32_t handle) {
    return klaValidSound(handle) != nullptr;
}

KlaSound* klaValidSound(int32_t handle) {
    if (klaEngine.initialised.load() != 1) return nullptr;
    int32_t count = klaSoundCount();
    if (klaWaveCount() < 1 || count < 1 || handle < 0 || handle >= count) return nullptr;
    KlaSound* sound = klaSoundAt(handle);
    // A valid sound needs both a wave and a channel buffer; a released sound loses its handle at
    // once, even while still in its slot.
    if (!sound->waveStart.load() || !sound->channelBuffer.load()) return nullptr;
    if (sound->released.load() != 0) return nullptr;
    return sound;
}

KlaSound* klaFadingSound(int32_t index) {
    if (index < 0 || index >= klaSoundCount()) return nullptr;
    KlaSound* sound = klaSoundAt(index);
    // The reverse of klaValidSound's released test: only a released record that still has a wave
    // counts.
    if (sound->released.load() == 0 || !sound->waveStart.load()) return nullptr;
    return sound;
}

int32_t klaLoops(const KlaSound* sound) {
    return klaLoopsOf(sound->loopState.load(std::memory_order_acquire));
}

void klaSetLoops(KlaSound* sound, int32_t loops) {
    uint64_t state = sound->loopState.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        // Bumps the high 32-bit write counter and puts the count in the low half. State
        // 0x00000003_00000005 with loops 2 becomes 0x00000004_00000002, so any compare-exchange
        // still expecting the earlier state fails.
        next = ((state >> 32) + 1) << 32 | static_cast<uint32_t>(loops);
    } while (!sound->loopState.compare_exchange_weak(state, next, std::memory_order_acq_rel));
}

void klaBeginRangeWrite(KlaSound* sound) {
    uint32_t sequence = sound->rangeSequence.load(std::memory_order_relaxed);
    // Makes the counter odd; the release fence keeps this increment ahead of the range stores that
    // follow.
    sound->rangeSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void klaEndRangeWrite(KlaSound* sound) {
    uint32_t sequence = sound->rangeSequence.load(std::memory_order_relaxed);
    // Back to even with release, so a reader acquiring this value sees every range store made
    // since klaBeginRangeWrite: 4 goes to 5, then to 6.
    sound->rangeSequence.store(sequence + 1, std::memory_order_release);
}

bool klaReadRange(KlaSound* sound, KlaRangeSnapshot* snapshot) {
    // A writer holds the range for a handful of stores; a few attempts are plenty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t before = sound->rangeSequence.load(std::memory_order_acquire);
        // A write is in progress, so the attempt is spent without waiting.
        if (before & 1u) continue;
        snapshot->waveStart = sound->waveStart.load(std::memory_order_relaxed);
        snapshot->playPosition = sound->playPosition.load(std::memory_order_relaxed);
        snapshot->waveEnd = sound->waveEnd.load(std::memory_order_relaxed);
        snapshot->loopStart = sound->loopStart.load(std::memory_order_relaxed);
        snapshot->loopEnd = sound->loopEnd.load(std::memory_order_relaxed);
        snapshot->channelBuffer = sound->channelBuffer.load(std::memory_order_relaxed);
        snapshot->channelBufferBytes = sound->channelBufferBytes.load(std::memory_order_relaxed);
        // Keeps the field loads ahead of the second counter load.
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged even count means no write began or ended during the copy.
        if (sound->rangeSequence.load(std::memory_order_relaxed) == before) {
            snapshot->sequence = before;
            return true;
        }
    }
    // All 8 attempts found a write in progress or a changed count.
    return false;
}
