#include "sound/core/sound_rules.h"

#include <math.h>

namespace {

uintptr_t address(const uint8_t* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// Rounds an address inside the wave down to a whole frame, so that the playback kernels
// always read whole frames inside the data.
uint8_t* onFrameGrid(const KlaSoundRange* range, uint8_t* pointer, int32_t frameSize) {
    if (frameSize < 1 || address(pointer) < address(range->waveStart) ||
        address(pointer) >= address(range->waveEnd))
        return pointer;
    uintptr_t offset = address(pointer) - address(range->waveStart);
    return range->waveStart + offset / static_cast<uintptr_t>(frameSize) * frameSize;
}

} // namespace

void klaMovePlayRange(KlaSoundRange* range, uint8_t* start, uint8_t* position, uint8_t* end,
                      int32_t frameSize) {
    uint8_t* first = range->waveStart;
    uint8_t* last = range->waveEnd;
    // Four bytes in from either end, but never outside a wave shorter than that.
    uint8_t* lastStart = last - first >= 4 ? onFrameGrid(range, last - 4, frameSize) : first;
    uint8_t* firstEnd = last - first >= 4 ? first + 4 : last;
    if (start) {
        start = onFrameGrid(range, start, frameSize);
        if (address(start) < address(first))
            range->loopStart = first;
        else if (address(start) >= address(last))
            range->loopStart = lastStart;
        else
            range->loopStart = start;
    }
    if (end) {
        end = onFrameGrid(range, end, frameSize);
        if (address(end) <= address(first))
            range->loopEnd = firstEnd;
        else if (address(end) > address(last))
            range->loopEnd = last;
        else
            range->loopEnd = end;
    }
    if (address(range->loopStart) > address(range->loopEnd)) {
        uint8_t* swap = range->loopStart;
        range->loopStart = range->loopEnd;
        range->loopEnd = swap;
    }
    if (position) {
        position = onFrameGrid(range, position, frameSize);
        if (address(position) <= address(range->loopStart))
            range->position = range->loopStart;
        else if (address(position) > address(range->loopEnd))
            range->position = range->loopEnd;
        else
            range->position = position;
    } else if (address(range->position) >= address(range->loopEnd)) {
        range->position = range->loopStart;
    }
}

int32_t klaSoundLength(int64_t rangeBytes, int32_t frameSize, int32_t rate, float speed,
                       int32_t loops) {
    // Wide arithmetic, saturated to 32 bits: long waves and endless loops would overflow.
    int64_t length = rangeBytes / frameSize * 1000;
    double step = floor(static_cast<double>(speed) * static_cast<double>(rate));
    // Speeds below one frame per second never finish a pass.
    if (step == 0.0 || step != step) return INT32_MAX;
    length /= static_cast<int64_t>(step);
    if (loops > 1) {
        if (length != 0 && (length > INT64_MAX / loops || length < INT64_MIN / loops))
            length = length > 0 ? INT64_MAX : INT64_MIN;
        else
            length *= loops;
    }
    if (length > INT32_MAX) return INT32_MAX;
    if (length < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(length);
}
