// Fast fills: whole pieces through the C library's tuned fill instead of byte or word stores.
#include "sound/cpu/kernels.h"

#include <string.h>

void ZEROBUFFER_RUNS(void* start, void** position, void* end, int32_t nBytes) {
    if (nBytes <= 0) return;
    auto* first = static_cast<uint8_t*>(start);
    auto* last = static_cast<uint8_t*>(end);
    auto* pos = static_cast<uint8_t*>(*position);
    int64_t left = nBytes;
    while (left > 0) {
        // A position at or past the end clears one byte and wraps, as the stepwise rule does.
        int64_t piece = pos < last ? last - pos : 1;
        if (piece > left) piece = left;
        memset(pos, 0, static_cast<size_t>(piece));
        pos += piece;
        left -= piece;
        if (pos >= last) pos = first;
    }
    *position = pos;
}

void ZERO_WIDE(void* dst, int32_t nBytes) {
    if (nBytes > 0) memset(dst, 0, static_cast<size_t>(nBytes));
}
