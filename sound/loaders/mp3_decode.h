// Decodes an MP3 held in memory into a WAV file with libmad's synchronous decoder.
#pragma once
#include <stdint.h>

#include "sound/loaders/wav_writer.h"

// Zero bytes the MP3 copy must carry past its end: libmad decodes a frame only when this much
// follows it, so without them the last frame of every file would be lost.
#define KLA_MP3_GUARD_BYTES 8

// Writes the canonical header and the PCM of every decoded frame (16-bit, deviceChannels
// channels through the device kernel set, at the rate of the first decoded frame) to `file`.
// When the file starts with an info frame carrying an encoder tag, only the encoded samples
// are written: not the info frame, the encoder's and decoder's delay, or the end padding.
// A file without any frame leaves an all-zero header. 0 when libmad decoded to the end, -1
// when decoding was broken off (an unrecoverable error, no memory), KLA_WRITE_FAILED when
// the file could not be written, KLA_DECODE_TOO_LONG when more was decoded than a wave within
// `limit` can come from (null: 2 GiB of samples at most).
int32_t decodeToWav(const uint8_t* data, int32_t size, int32_t deviceChannels, int32_t file,
                    const KlaWaveLimit* limit);
