/*
 * Copies a whole file into one allocated buffer that has zeroed guard bytes after its end, setting
 * the load error on each kind of failure.
 */
#include "sound/loaders/file_copy.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/file.h"
#include "sound/loaders/load_error.h"

void* (*klaFileCopyAllocate)(size_t count, size_t size) = calloc;

uint8_t* klaReadWholeFile(const char* fileName, int32_t guardBytes, int32_t* size) {
    *size = 0;
    int32_t file = fileName ? rtFileOpenRead(fileName) : -1;
    int64_t length = file < 0 ? -1 : rtFileLength(file);
    // The upper bound keeps length + guardBytes within int32_t, so both the allocation size and
    // *size fit. A zero-length file is refused together with missing or unopened ones, and
    // klaLoadErrorForFile picks the message.
    if (length <= 0 || length > INT32_MAX - guardBytes) {
        // Missing, not a regular file, empty, too large: the file's state tells which.
        if (file >= 0) rtFileClose(file);
        klaLoadErrorForFile(fileName);
        return nullptr;
    }
    uint8_t* data =
        static_cast<uint8_t*>(klaFileCopyAllocate(static_cast<size_t>(length + guardBytes), 1));
    if (!data) {
        rtFileClose(file);
        klaLoadErrorSet("out of memory (no room for a copy of the file, %lld bytes)",
                        static_cast<long long>(length));
        return nullptr;
    }
    // errno is cleared before the read and saved before rtFileClose, so that a value set by the
    // close cannot replace the read's own error.
    errno = 0;
    int64_t got = rtFileReadAt(file, 0, data, length);
    int error = errno;
    rtFileClose(file);
    if (got != length) {
        free(data);
        // A negative return with errno set is a read error. Anything else short of `length`, such
        // as a partial count, is reported as the file having shrunk.
        if (got < 0 && error != 0) {
            klaLoadErrorSet("the file could not be read: %s", strerror(error));
        } else {
            klaLoadErrorSet("the file could not be read: it became shorter while it was read");
        }
        return nullptr;
    }
    *size = static_cast<int32_t>(length);
    return data;
}
