// The rules of a sound's play range and length. (Speed, volume, pan and loop count:
// voice_settings.h.)
#pragma once
#include <stdint.h>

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
