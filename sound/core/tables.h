// The wave table and the sound table. Both are directories of fixed-size chunks that are
// never moved or freed, so a record's address stays valid while the mixer reads it and the
// tables can grow under a running mixer. Table changes (taking a slot, destroying, moving a
// play range) are made under klaTableLock by the API; the mixer takes no lock.
#pragma once
#include <atomic>
#include <mutex>
#include <stdint.h>

#include "sound/core/spatial_settings.h"
#include "sound/core/voice_settings.h"
#include "sound/kla.h"

struct KlaWave {
    std::atomic<uint8_t*> samples;   // null = free entry
    std::atomic<int32_t> byteLength; // 0 = free entry
};

struct KlaSound {
    KlaVoice voice; // volume, pan, callback: the settings a sound shares with the stream
    std::atomic<uint8_t*> waveStart; // null = free record
    std::atomic<uint8_t*> playPosition;
    std::atomic<uint8_t*> waveEnd;
    std::atomic<uint8_t*> loopStart;
    std::atomic<uint8_t*> loopEnd;
    // A second copy of channelBuffer, written with it. The two differ only when a stray write
    // from outside the engine hit the record; such a buffer is then never freed or replaced
    // (free on a foreign pointer would corrupt the heap), see channel_buffer.h. The mismatch
    // is reported only when KLA_DESTROY_WAVE releases the sound (a console line);
    // KLA_DESTROY_SOUND, KLA_EXIT and refitting at KLA_INIT or on play leave such a buffer in place
    // without a word.
    std::atomic<uint8_t*> bufferCheck;
    std::atomic<uint8_t*> channelBuffer;
    // The loop count in the low half; the high half counts the API's writes of it, so that
    // the mixer's write-back fails whenever the API stored a count meanwhile (see klaLoops).
    std::atomic<uint64_t> loopState;
    std::atomic<float> speed;
    std::atomic<int32_t> hasHandle;
    std::atomic<int32_t> muted;
    std::atomic<int32_t> paused;
    // The sound's own resampler (KLA_RESAMPLER_*), -1 = the engine's setting.
    std::atomic<int32_t> resampler;
    // Where the sound is in space (KLA_SET_SOUNDPOSITION ...); unpositioned by default.
    KlaPlacement placement;
    // Written and read by the mixer only: where between two frames the interpolating
    // resampler left the sound, valid while playPosition still equals resampledAt and the
    // range has not been rewritten since (rangeSequence equals resampledSequence).
    std::atomic<uint8_t*> resampledAt;
    std::atomic<uint32_t> resampledSequence;
    std::atomic<uint32_t> resampleFraction;
    std::atomic<int32_t> resamplePassesBehind;
    // KLA_DESTROY_SOUND of a sound still heard while ramps are on: the handle is gone at once,
    // the mixer fades the sound out and then frees the record as it frees a finished sound
    // without handle (keeping its buffer for the slot's next user).
    std::atomic<int32_t> released;
    // The mixer's own: a sound that stops being played (paused, stopped, released) fades out
    // on the samples that follow where it stands, read from fadePosition with fadeLoops
    // passes left, without moving the sound. heardLoops is the loop count after the last
    // buffer it played.
    std::atomic<int32_t> fading;
    std::atomic<uint8_t*> fadePosition;
    std::atomic<int32_t> fadeLoops;
    std::atomic<int32_t> heardLoops;
    // Engine bookkeeping: the size of channelBuffer, and the sequence counter that lets the
    // mixer read the play range fields (waveStart ... channelBuffer) as one consistent set.
    std::atomic<int32_t> channelBufferBytes;
    std::atomic<uint32_t> rangeSequence;
};

// Serialises table changes between API callers. Never taken by the mixer; never held
// while waiting for the plug-in.
extern std::mutex klaTableLock;

int32_t klaWaveCount();
int32_t klaSoundCount();
// The entry at index, which must lie below the count.
KlaWave* klaWaveAt(int32_t index);
KlaSound* klaSoundAt(int32_t index);

// Slot rule: the first free entry, else a new zero-filled entry at the end. -1 when the
// table cannot grow. Call with klaTableLock held.
int32_t klaTakeWaveSlot();
int32_t klaTakeSoundSlot();
// KLA_EXIT empties the wave table (its entries stay allocated, all cleared).
void klaResetWaveCount();

// Handle checks.
int32_t klaIsValidWave(int32_t handle);
int32_t klaIsValidSound(int32_t handle);
// The record of a valid sound, else null.
KlaSound* klaValidSound(int32_t handle);
// The record of a sound released while still heard and not yet freed by the mixer, else null.
KlaSound* klaFadingSound(int32_t index);

// The loop count, and the API's way of storing one.
inline int32_t klaLoopsOf(uint64_t state) {
    return static_cast<int32_t>(static_cast<uint32_t>(state));
}
int32_t klaLoops(const KlaSound* sound);
void klaSetLoops(KlaSound* sound, int32_t loops);

// Writer side of the range sequence (call with klaTableLock held).
void klaBeginRangeWrite(KlaSound* sound);
void klaEndRangeWrite(KlaSound* sound);

// A consistent copy of the play range fields, for the mixer.
struct KlaRangeSnapshot {
    uint8_t* waveStart;
    uint8_t* playPosition;
    uint8_t* waveEnd;
    uint8_t* loopStart;
    uint8_t* loopEnd;
    uint8_t* channelBuffer;
    int32_t channelBufferBytes;
    uint32_t sequence; // the range's write count when it was read
};
// False while the API is rewriting the range (the mixer then leaves the record alone).
bool klaReadRange(KlaSound* sound, KlaRangeSnapshot* snapshot);
