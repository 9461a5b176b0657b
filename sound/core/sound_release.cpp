// Stopping sounds and freeing their records, buffers and waves.
#include "sound/core/sound_release.h"

#include "sound/core/channel_buffer.h"
#include "sound/core/deferred_free.h"
#include "sound/core/tables.h"

namespace {

// Goes through every slot up to klaSoundCount. A sound with any nonzero loop count is paused
// before the count drops to 0. Its channel buffer and all three wave pointers are then cleared
// between klaBeginRangeWrite and klaEndRangeWrite.
void emptySoundTable() {
    int32_t sounds = klaSoundCount();
    for (int32_t i = 0; i < sounds; ++i) {
        KlaSound* sound = klaSoundAt(i);
        if (klaLoops(sound) != 0) sound->paused.store(1);
        klaSetLoops(sound, 0);
        klaBeginRangeWrite(sound);
        klaDetachChannelBuffer(sound);
        sound->waveStart.store(nullptr);
        sound->playPosition.store(nullptr);
        sound->waveEnd.store(nullptr);
        klaEndRangeWrite(sound);
    }
}

void emptyWaveTable() {
    int32_t waves = klaWaveCount();
    for (int32_t i = 0; i < waves; ++i) {
        KlaWave* wave = klaWaveAt(i);
        // Slots without samples are skipped. The samples are handed to klaRetire rather than freed
        // here, and klaEmptyTables reclaims them after both tables are emptied.
        uint8_t* samples = wave->samples.load();
        if (!samples) continue;
        wave->samples.store(nullptr);
        wave->byteLength.store(0);
        klaRetire(samples);
    }
    klaResetWaveCount();
}

} // namespace

// Unlike emptySoundTable, only a positive loop count leads to a pause. waveStart is cleared before
// the channel buffer is detached, and the detach result is returned as it is.
int32_t klaReleaseSound(KlaSound* sound) {
    if (klaLoops(sound) > 0) {
        sound->paused.store(1);
        klaSetLoops(sound, 0);
    }
    klaBeginRangeWrite(sound);
    sound->waveStart.store(nullptr);
    int32_t intact = klaDetachChannelBuffer(sound);
    klaEndRangeWrite(sound);
    return intact;
}

// Sounds are stopped before their waves' samples are retired, and whatever was retired is
// reclaimed last, all while klaTableLock is held.
void klaEmptyTables() {
    std::lock_guard<std::mutex> guard(klaTableLock);
    emptySoundTable();
    emptyWaveTable();
    klaReclaimRetired();
}
