// Buffered writing of a canonical PCM WAV file: the header first as a placeholder, the samples
// appended, and the header rewritten with the final sizes at the end.
#pragma once
#include <stdint.h>

#define KLA_WRITER_BUFFER_BYTES (256 * 1024)

struct KlaWavWriter {
    int32_t file;
    uint8_t* buffer;
    int32_t used;      // bytes waiting in buffer
    int64_t flushed;   // bytes already in the file
    int64_t dataBytes; // sample bytes appended so far
    int32_t failed;
    int32_t writeFailed; // the file refused bytes (a full disk), as opposed to too much data
    int64_t limitBytes;  // sample bytes allowed in all; 2 GiB unless klaWavWriterLimit lowers it
    int32_t tooLong;     // more than limitBytes were offered
};

// The wave a decoded file may become, for decoders that write at the file's own rate and
// channel count before the conversion to the device's: the decoding stops, with the writer's
// tooLong set, once it holds more than such a wave could come from, instead of first decoding
// the whole file (an Ogg page of a few bytes can decode to thousands of frames).
struct KlaWaveLimit {
    int64_t maxWaveBytes; // at the device's format
    int32_t deviceRate;
    int32_t deviceChannels;
};

// What the decoders return when the temporary file could not be written: the loader may try
// again with another file.
#define KLA_WRITE_FAILED (-2)
// What they return when the decoded sound passed the writer's limit.
#define KLA_DECODE_TOO_LONG (-3)

// 1 when the buffer could be allocated; the header's 44 bytes are reserved.
int32_t klaWavWriterBegin(KlaWavWriter* writer, int32_t file);
// Lowers the limit to what a wave within `limit` can come from, for samples written at `rate`
// in `channels` channels; a null limit leaves it. A margin of a few thousand frames covers the
// converter's rounding and the MP3 decoder's trimming, so a wave that fits is never refused
// here; the conversion checks the wave's exact size.
void klaWavWriterLimit(KlaWavWriter* writer, const KlaWaveLimit* limit, int32_t rate,
                       int32_t channels);
// 1 while everything went well; fails for good on a write error or past 2 GiB of samples.
int32_t klaWavWriterAppend(KlaWavWriter* writer, const void* bytes, int32_t count);
// Flushes and writes the final 44-byte header over the placeholder; 1 when the whole file was
// written.
int32_t klaWavWriterFinish(KlaWavWriter* writer, const uint8_t* header);
// Takes back the last `count` sample bytes appended (written out or not). 1 on success.
int32_t klaWavWriterDropLast(KlaWavWriter* writer, int64_t count);
void klaWavWriterRelease(KlaWavWriter* writer);
