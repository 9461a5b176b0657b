#include "sound/loaders/buffered_reader.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/file.h"

static void fillFrom(KlaBufferedReader* reader, int64_t offset) {
    int64_t got = 0;
    if (offset < reader->fileSize) {
        got = rtFileReadAt(reader->file, offset, reader->buffer, KLA_READER_BUFFER_BYTES);
        if (got < 0) got = 0; // a read error looks like the end of the file
    }
    memset(reader->buffer + got, 0, static_cast<size_t>(KLA_READER_BUFFER_BYTES - got));
    reader->bufferOffset = offset;
    reader->filled = static_cast<int32_t>(got);
    reader->cursor = 0;
}

int32_t klaReaderOpen(KlaBufferedReader* reader, const char* fileName) {
    reader->file = -1;
    reader->buffer = nullptr;
    int32_t file = rtFileOpenRead(fileName);
    if (file < 0) return 0;
    int64_t size = rtFileLength(file);
    uint8_t* buffer = size < 0 ? nullptr : static_cast<uint8_t*>(malloc(KLA_READER_BUFFER_BYTES));
    if (!buffer) {
        rtFileClose(file);
        return 0;
    }
    reader->file = file;
    reader->fileSize = size;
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
    // Inside the loaded window only the cursor moves; bytes past `filled` are past the end.
    if (offset >= reader->bufferOffset &&
        offset - reader->bufferOffset <= KLA_READER_BUFFER_BYTES - 16) {
        reader->cursor = static_cast<int32_t>(offset - reader->bufferOffset);
        return;
    }
    fillFrom(reader, offset);
}

void klaReaderRefill(KlaBufferedReader* reader, int32_t count) {
    (void)count;
    fillFrom(reader, klaReaderPosition(reader));
}
