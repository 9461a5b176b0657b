// The check a file must pass before it becomes a stream: it has to hold a decodable MP3
// frame near its start. Reads a bounded amount, so a huge or sparse file costs no more than
// a small one.
#pragma once
#include <stdint.h>

struct KlaStreamStart {
    int64_t offset; // where decoding starts: after a leading ID3v2 tag, else 0
};

// True when a frame decodes within the first bytes after a leading ID3v2 tag.
bool klaStreamProbe(int32_t file, int64_t length, KlaStreamStart* start);
