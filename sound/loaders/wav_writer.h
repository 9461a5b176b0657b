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
};

// What the decoders return when the temporary file could not be written: the loader may try
// again with another file.
#define KLA_WRITE_FAILED (-2)

// 1 when the buffer could be allocated; the header's 44 bytes are reserved.
int32_t klaWavWriterBegin(KlaWavWriter* writer, int32_t file);
// 1 while everything went well; fails for good on a write error or past 2 GiB of samples.
int32_t klaWavWriterAppend(KlaWavWriter* writer, const void* bytes, int32_t count);
// Flushes and writes the final 44-byte header over the placeholder; 1 when the whole file was
// written.
int32_t klaWavWriterFinish(KlaWavWriter* writer, const uint8_t* header);
// Takes back the last `count` sample bytes appended (written out or not). 1 on success.
int32_t klaWavWriterDropLast(KlaWavWriter* writer, int64_t count);
void klaWavWriterRelease(KlaWavWriter* writer);
