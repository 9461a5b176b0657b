// The check an MP3 file must pass before it becomes a stream: a frame has to decode within
// the first 32 KiB after a leading ID3v2 tag, so a huge or sparse file costs no more than a
// small one. The same read finds the encoder tag of the info frame, which tells how much of
// the decoded audio is delay and padding rather than signal, and the rate of the first frame.
#pragma once
#include <stdint.h>

struct KlaStreamStart {
    int64_t offset;         // where decoding starts: after a leading ID3v2 tag and info frame
    int32_t leadingSamples; // decoded samples per channel to drop at the start (delays)
    int64_t signalSamples;  // samples per channel to keep after those, -1 = all
    int32_t rate;           // of the first frame that decodes, Hz
};

// True when a frame decodes within those bytes. False otherwise, with the load error set when
// the bytes could not be read or memory ran out (and left alone when no frame decodes).
bool klaStreamProbe(int32_t file, int64_t length, KlaStreamStart* start);
