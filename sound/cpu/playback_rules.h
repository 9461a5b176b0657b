// The boundary rule shared by the stepwise and the run-based playback kernels.
#pragma once
#include <stdint.h>

struct KlaPlayRange {
    intptr_t start, end;               // the wave's data as passed
    intptr_t alignedStart, alignedEnd; // both rounded down to whole units
};

inline KlaPlayRange klaPlayRange(void* start, void* end, intptr_t unit) {
    KlaPlayRange range;
    range.start = reinterpret_cast<intptr_t>(start);
    range.end = reinterpret_cast<intptr_t>(end);
    range.alignedStart = range.start & ~(unit - 1);
    range.alignedEnd = range.end & ~(unit - 1);
    return range;
}

// Called once the position has passed the end (forward) or gone below the start (backward).
// Uses up one pass; returns false when the sound is over (the position then stays where it
// is). Otherwise the overshoot carries into the next pass. An overshoot longer than the whole
// range is taken modulo the range so that the next unit is still read from inside the data.
template <bool Backward>
inline bool klaPassBoundary(const KlaPlayRange& range, intptr_t* position, int32_t* loops) {
    *loops -= 1;
    if (*loops == 0) return false;
    intptr_t pos = *position;
    if (!Backward) {
        intptr_t over = pos - range.alignedEnd;
        intptr_t span = range.alignedEnd - range.start;
        if (over >= span) {
            if (span <= 0) {
                *loops = 0;
                return false;
            }
            over %= span;
        }
        *position = range.start + over;
    } else {
        intptr_t under = range.alignedStart - pos;
        intptr_t span = range.end - range.alignedStart;
        if (under > span) {
            if (span <= 0) {
                *loops = 0;
                return false;
            }
            under = (under - 1) % span + 1;
        }
        *position = range.end - under;
    }
    return true;
}
