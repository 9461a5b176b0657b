// The check a file must pass before it becomes a stream: it has to hold a decodable MP3
// frame near its start. Reads a bounded amount, so a huge or sparse file costs no more than
// a small one. The same read finds the encoder tag of the info frame, which tells how much
// of the decoded audio is delay and padding rather than signal.
#pragma once
#include <stdint.h>

struct KlaStreamStart {
    int64_t offset;         // where decoding starts: after a leading ID3v2 tag and info frame
    int32_t leadingSamples; // decoded samples per channel to drop at the start (delays)
    int64_t signalSamples;  // samples per channel to keep after those, -1 = all
};

// True when a frame decodes within the first bytes after a leading ID3v2 tag.
bool klaStreamProbe(int32_t file, int64_t length, KlaStreamStart* start);
