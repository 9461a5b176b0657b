/*
 * Copies an Ogg file while dropping the pages of every other stream. pageLength checks that a
 * whole page starts at a given offset. klaOggKeepOneStream walks the input with it, one page at a
 * time, or one byte at a time where no page starts.
 */
#include "sound/loaders/ogg_one_stream.h"

#include <stdlib.h>
#include <string.h>

#include "sound/loaders/file_kind.h"

namespace {

// The length of the whole page at `at`, or 0 when no whole page starts there.
int64_t pageLength(const uint8_t* data, int64_t size, int64_t at) {
    // A page needs its 27-byte header, its segment table and the body the table adds up to, all
    // inside the data; any shortfall yields 0.
    if (at + 27 > size || memcmp(data + at, "OggS", 4) != 0) return 0;
    int64_t segments = data[at + 26];
    int64_t length = 27 + segments;
    if (at + length > size) return 0;
    for (int64_t i = 0; i < segments; ++i) length += data[at + 27 + i];
    return at + length <= size ? length : 0;
}

} // namespace

uint8_t* klaOggKeepOneStream(const uint8_t* data, int64_t size, uint32_t serial,
                             int64_t* keptSize) {
    *keptSize = 0;
    // The kept bytes are a subset of the input, so `size` bytes are enough; one byte is asked for
    // when the size is zero or negative.
    uint8_t* kept = static_cast<uint8_t*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!kept) return nullptr;
    int64_t at = 0, length = 0;
    while (at < size) {
        int64_t page = pageLength(data, size, at);
        if (page == 0) {
            kept[length++] = data[at++];
            continue;
        }
        if (klaOggPageSerial(data + at) == serial) {
            memcpy(kept + length, data + at, static_cast<size_t>(page));
            length += page;
        }
        at += page;
    }
    *keptSize = length;
    return kept;
}
