// Sequential reads of small pieces from a file through one large buffer. Bytes past the end
// of the file read as zero, so a short file never makes a caller read outside memory.
#pragma once
#include <stdint.h>

#define KLA_READER_BUFFER_BYTES (256 * 1024)
// Zeros kept ready after the last byte read from the file.
#define KLA_READER_ZERO_BYTES 4096

struct KlaBufferedReader {
    int32_t file;
    int32_t ownsFile; // closed by klaReaderClose
    int64_t fileSize;
    int64_t bufferOffset; // file offset of buffer[0]
    int32_t capacity;     // bytes allocated for buffer
    int32_t limit;        // bytes of buffer valid to hand out: file bytes, then zeros
    int32_t cursor;       // next byte to hand out
    uint8_t* buffer;
    const uint8_t* memory; // read from here instead of the file when not null
};

// Opens the file for reading at offset 0. 1 on success; on failure nothing stays open.
int32_t klaReaderOpen(KlaBufferedReader* reader, const char* fileName);
// Reads an already open file (from offset 0, by positioned reads); the caller keeps it.
int32_t klaReaderAttach(KlaBufferedReader* reader, int32_t file);
// Reads a file already held in memory (the caller keeps it for as long as the reader is used).
int32_t klaReaderAttachMemory(KlaBufferedReader* reader, const uint8_t* data, int64_t size);
void klaReaderClose(KlaBufferedReader* reader);
// Moves the read position; positions past the end are allowed (they read zeros).
void klaReaderSeek(KlaBufferedReader* reader, int64_t offset);
int64_t klaReaderPosition(const KlaBufferedReader* reader);

// Loads the buffer from the current position on.
void klaReaderRefill(KlaBufferedReader* reader);

// Copies the next `count` bytes to `to` (zeros past the end of the file).
void klaReaderRead(KlaBufferedReader* reader, void* to, int64_t count);

// The next `count` bytes (1 to 16); zeros stand in for bytes past the end of the file.
inline const uint8_t* klaReaderNext(KlaBufferedReader* reader, int32_t count) {
    if (reader->cursor + count > reader->limit) klaReaderRefill(reader);
    const uint8_t* bytes = reader->buffer + reader->cursor;
    reader->cursor += count;
    return bytes;
}
