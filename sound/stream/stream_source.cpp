/*
 * Reads and seeks a stream's file at an offset of its own, always kept within the file's length,
 * for the sources' decoder callbacks, and allocates and closes a source's state record.
 */
#include "sound/stream/stream_source.h"

#include "runtime/file.h"
#include "sound/loaders/load_error.h"

#include <stdio.h>
#include <stdlib.h>

int64_t klaStreamFileRead(KlaStreamFile* file, void* to, int64_t bytes) {
    // The request is clamped to what is left, so a read at the end returns 0 without calling
    // rtFileReadAt, while a short read below still marks the file as failed.
    if (bytes > file->length - file->offset) bytes = file->length - file->offset;
    if (bytes <= 0) return 0;
    const int64_t got = rtFileReadAt(file->file, file->offset, to, bytes);
    if (got < bytes) file->readFailed = true;
    if (got <= 0) return 0;
    file->offset += got;
    return got;
}

int64_t klaStreamFileSeek(KlaStreamFile* file, int64_t offset, int whence) {
    int64_t to = offset;
    if (whence == SEEK_CUR) to += file->offset;
    if (whence == SEEK_END) to += file->length;
    if (to < 0 || to > file->length) return -1;
    file->offset = to;
    return to;
}

void klaStreamSourceClose(KlaStreamSource* source) {
    if (source->ops) source->ops->close(source->state);
    source->ops = nullptr;
    source->state = nullptr;
}

void* klaStreamSourceState(size_t bytes) {
    void* state = calloc(1, bytes);
    if (!state) klaLoadErrorSet("out of memory");
    return state;
}
