#include "sound/loaders/buffered_reader.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/file.h"

static void fillFrom(KlaBufferedReader* reader, int64_t offset) {
    int32_t room = reader->capacity - KLA_READER_ZERO_BYTES;
    int64_t got = 0;
    if (offset < reader->fileSize) {
        got = rtFileReadAt(reader->file, offset, reader->buffer, room);
        if (got < 0) got = 0; // a read error looks like the end of the file
    }
    memset(reader->buffer + got, 0, KLA_READER_ZERO_BYTES);
    reader->bufferOffset = offset;
    // A full buffer hands out file bytes only; a short one (the end) its zeros as well.
    reader->limit =
        static_cast<int32_t>(got == room && got >= 16 ? got : got + KLA_READER_ZERO_BYTES);
    reader->cursor = 0;
}

int32_t klaReaderOpen(KlaBufferedReader* reader, const char* fileName) {
    reader->file = -1;
    reader->buffer = nullptr;
    int32_t file = rtFileOpenRead(fileName);
    if (file < 0) return 0;
    int64_t size = rtFileLength(file);
    // Small files get a buffer of their own size.
    int64_t capacity = size + KLA_READER_ZERO_BYTES;
    if (capacity > KLA_READER_BUFFER_BYTES) capacity = KLA_READER_BUFFER_BYTES;
    uint8_t* buffer = size < 0 ? nullptr : static_cast<uint8_t*>(malloc(capacity));
    if (!buffer) {
        rtFileClose(file);
        return 0;
    }
    reader->file = file;
    reader->fileSize = size;
    reader->capacity = static_cast<int32_t>(capacity);
    reader->buffer = buffer;
    fillFrom(reader, 0);
    return 1;
}

void klaReaderClose(KlaBufferedReader* reader) {
    rtFileClose(reader->file);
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
