/*
 * Serves a file's or a memory block's bytes through one heap buffer whose loaded window is
 * followed by zeros. fillFrom loads the window at any offset and sets limit; Seek only moves the
 * cursor within it, while Read and Next refill from the current position once it runs out.
 */
#include "sound/loaders/buffered_reader.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/file.h"

namespace {

void fillFrom(KlaBufferedReader* reader, int64_t offset) {
    // The last KLA_READER_ZERO_BYTES of the buffer hold the zero tail. A 1000-byte file gets
    // capacity 5096 and room 1000; a 1 MB file gets 262144 and room 258048.
    int32_t room = reader->capacity - KLA_READER_ZERO_BYTES;
    int64_t got = 0;
    // At or past the end of the file got stays 0, so the window is zeros only.
    if (offset < reader->fileSize) {
        if (reader->memory) {
            got = reader->fileSize - offset < room ? reader->fileSize - offset : room;
            memcpy(reader->buffer, reader->memory + offset, static_cast<size_t>(got));
        } else {
            got = rtFileReadAt(reader->file, offset, reader->buffer, room);
        }
        if (got < 0) got = 0; // a read error looks like the end of the file
    }
    // With a short window, say got 10 of room 1000, limit becomes 4106. The got >= 16 test makes a
    // full window of fewer than 16 bytes hand out its zeros too, so limit is never 0.
    memset(reader->buffer + got, 0, KLA_READER_ZERO_BYTES);
    reader->bufferOffset = offset;
    // A full buffer hands out file bytes only; a short one (the end) its zeros as well.
    reader->limit =
        static_cast<int32_t>(got == room && got >= 16 ? got : got + KLA_READER_ZERO_BYTES);
    reader->cursor = 0;
}

} // namespace

int32_t klaReaderAttach(KlaBufferedReader* reader, int32_t file) {
    reader->file = -1;
    reader->ownsFile = 0;
    reader->buffer = nullptr;
    reader->memory = nullptr;
    int64_t size = file < 0 ? -1 : rtFileLength(file);
    // Failing here leaves buffer null and ownsFile 0, so klaReaderClose has nothing to free or
    // close.
    if (size < 0) return 0;
    // Small files get a buffer of their own size.
    int64_t capacity = size + KLA_READER_ZERO_BYTES;
    if (capacity > KLA_READER_BUFFER_BYTES) capacity = KLA_READER_BUFFER_BYTES;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    if (!buffer) return 0;
    reader->file = file;
    reader->fileSize = size;
    reader->capacity = static_cast<int32_t>(capacity);
    reader->buffer = buffer;
    fillFrom(reader, 0);
    return 1;
}

int32_t klaReaderAttachMemory(KlaBufferedReader* reader, const uint8_t* data, int64_t size) {
    reader->file = -1;
    reader->ownsFile = 0;
    reader->memory = data;
    int64_t capacity = size + KLA_READER_ZERO_BYTES;
    if (capacity > KLA_READER_BUFFER_BYTES) capacity = KLA_READER_BUFFER_BYTES;
    reader->buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    if (!reader->buffer) return 0;
    reader->fileSize = size;
    reader->capacity = static_cast<int32_t>(capacity);
    fillFrom(reader, 0);
    return 1;
}

int32_t klaReaderOpen(KlaBufferedReader* reader, const char* fileName) {
    int32_t file = rtFileOpenRead(fileName);
    // Attach leaves the handle with its caller, so its failure is closed here.
    if (!klaReaderAttach(reader, file)) {
        rtFileClose(file);
        return 0;
    }
    reader->ownsFile = 1;
    return 1;
}

void klaReaderClose(KlaBufferedReader* reader) {
    if (reader->ownsFile) rtFileClose(reader->file);
    free(reader->buffer);
    reader->file = -1;
    reader->buffer = nullptr;
}

int64_t klaReaderPosition(const KlaBufferedReader* reader) {
    return reader->bufferOffset + reader->cursor;
}

void klaReaderSeek(KlaBufferedReader* reader, int64_t offset) {
    if (offset < 0) offset = 0;
    // Inside the loaded window only the cursor moves.
    if (offset >= reader->bufferOffset && offset - reader->bufferOffset <= reader->limit) {
        reader->cursor = static_cast<int32_t>(offset - reader->bufferOffset);
        return;
    }
    fillFrom(reader, offset);
}

void klaReaderRefill(KlaBufferedReader* reader) {
    fillFrom(reader, klaReaderPosition(reader));
}

void klaReaderRead(KlaBufferedReader* reader, void* to, int64_t count) {
    uint8_t* out = static_cast<uint8_t*>(to);
    while (count > 0) {
        // Copies go in pieces of at most one window; past the end each refill yields 4096 zeros
        // until count is met.
        if (reader->cursor >= reader->limit) klaReaderRefill(reader);
        int64_t ready = reader->limit - reader->cursor;
        int64_t n = count < ready ? count : ready;
        memcpy(out, reader->buffer + reader->cursor, static_cast<size_t>(n));
        reader->cursor += static_cast<int32_t>(n);
        out += n;
        count -= n;
    }
}
