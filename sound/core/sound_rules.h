// The value rules of sound settings: clamping, pan gains, play ranges and lengths.
#pragma once
#include <stdint.h>

struct KlaSound;

// Speed rule: magnitude kept within 1.5258e-6 ... 16383; 0 (and NaN) become 1.
float klaClampSpeed(float speed);
// Volume rule of KLA_SET_SOUNDVOLUME: above 2 becomes 2, below 0.0001 (or NaN) becomes 0.
float klaClampVolume(float volume);
// Clamps the pan to -1 ... 1 (NaN becomes 0) and stores it with its two gains.
void klaStorePan(KlaSound* sound, float pan);
// Loop rule of KLA_SET_SOUNDLOOPS: negative becomes 2147483647.
int32_t klaClampLoops(int32_t loops);

struct KlaSoundRange {
    uint8_t *waveStart, *waveEnd, *loopStart, *loopEnd, *position;
};
// KLA_SET_SOUNDPOINTERS: moves the loop range and the position within the wave. Null
// arguments leave a field unchanged.
void klaMovePlayRange(KlaSoundRange* range, uint8_t* start, uint8_t* position, uint8_t* end,
                      int32_t frameSize);

// KLA_GET_SOUNDLENGTH in milliseconds.
int32_t klaSoundLength(int64_t rangeBytes, int32_t frameSize, int32_t rate, float speed,
                       int32_t loops);
