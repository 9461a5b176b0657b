// Decodes an opened Ogg Vorbis stream into a WAV file: 16-bit signed PCM with the stream's
// own channel count and rate, the channels of 3 to 8 in WAV's order.
#pragma once
#include <stdint.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "sound/loaders/wav_writer.h"

// 1 when the stream was decoded to its end and the file written; 0 on a decoding error
// (ov_read < 0) or no memory; KLA_WRITE_FAILED when the file could not be written;
// KLA_DECODE_TOO_LONG when more was decoded than a wave within `limit` can come from (null:
// 2 GiB of samples at most).
int32_t klaDecodeOggToWav(OggVorbis_File* vorbis, int32_t channels, int32_t sampleRate,
                          int32_t file, const KlaWaveLimit* limit);
