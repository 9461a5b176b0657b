/*
 * Wraps POSIX descriptors for positional reads and writes and retries calls that a signal
 * interrupts (EINTR). Every open goes through openWith, which adds close-on-exec. Reading opens
 * only regular files, checking the type both by name and on the descriptor. rtFileAppend and
 * rtFileReadAll build on rtFileLength and the positional loops, and rtFileReadAll closes its own
 * descriptor on every path.
 */
#include "runtime/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A null or empty path fails with -1 at once; the 0644 mode matters only when O_CREAT is among the
// flags.
int32_t openWith(const char* path, int flags) {
    if (!path || !path[0]) return -1;
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int32_t rtFileOpenRead(const char* path) {
    // A device is never opened at all: opening some has effects of its own (a tape rewinds,
    // a terminal becomes the controlling one).
    struct stat named {};
    if (!path || stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    // The name may be swapped after the look: non-blocking, so that a FIFO without a writer
    // cannot stall the open, and the descriptor itself is checked again.
    const int32_t fd = openWith(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    // Blocking mode is restored once the descriptor is known to be a regular file, so later reads
    // wait normally; if that fails, the descriptor is closed.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
int32_t rtFileOpenReadWrite(const char* path) {
    return openWith(path, O_RDWR);
}
int32_t rtFileCreate(const char* path) {
    return openWith(path, O_RDWR | O_CREAT | O_TRUNC);
}
int32_t rtFileCreateExclusive(const char* path) {
    return openWith(path, O_RDWR | O_CREAT | O_EXCL);
}

int64_t rtFileLength(int32_t file) {
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

int64_t rtFileReadAt(int32_t file, int64_t offset, void* buffer, int64_t size) {
    if (file < 0 || offset < 0 || size < 0 || (!buffer && size > 0)) return -1;
    int64_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped; a 0
    // return ends it with a short count, e.g. 100 bytes asked at offset 950 of a 1000-byte file
    // gives 50.
    while (done < size) {
        ssize_t got = pread(file, static_cast<char*>(buffer) + done,
                            static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

int64_t rtFileWriteAt(int32_t file, int64_t offset, const void* buffer, int64_t size) {
    if (file < 0 || offset < 0 || size < 0 || (!buffer && size > 0)) return -1;
    int64_t done = 0;
    while (done < size) {
        ssize_t put = pwrite(file, static_cast<const char*>(buffer) + done,
                             static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        // A 0-byte write counts as failure, so the loop cannot spin without progress; bytes
        // already written stay in the file.
        if (put <= 0) return -1;
        done += put;
    }
    return done;
}

int64_t rtFileAppend(int32_t file, const void* buffer, int64_t size) {
    int64_t length = rtFileLength(file);
    if (length < 0) return -1;
    return rtFileWriteAt(file, length, buffer, size);
}

int32_t rtFileTruncate(int32_t file, int64_t length) {
    // Bad input returns 0, the same as a failed ftruncate.
    if (file < 0 || length < 0) return 0;
    int result;
    do {
        result = ftruncate(file, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void rtFileClose(int32_t file) {
    if (file >= 0) close(file);
}

int32_t rtFileExists(const char* path) {
    struct stat info {};
    return path && path[0] && stat(path, &info) == 0 ? 1 : 0;
}

int32_t rtFileDelete(const char* path) {
    return path && unlink(path) == 0 ? 1 : 0;
}

void* rtFileReadAll(const char* path, int64_t maxBytes, int64_t* length) {
    if (length) *length = 0;
    int32_t file = rtFileOpenRead(path);
    if (file < 0) return nullptr;
    int64_t size = rtFileLength(file);
    if (size < 0 || size > maxBytes) {
        rtFileClose(file);
        return nullptr;
    }
    // One extra byte holds a terminating zero, so a text file can be used as a string; *length
    // does not count it.
    void* data = malloc(static_cast<size_t>(size) + 1);
    if (!data) {
        rtFileClose(file);
        return nullptr;
    }
    int64_t got = rtFileReadAt(file, 0, data, size);
    rtFileClose(file);
    // A short read, such as from a file that shrank after its length was taken, discards the
    // buffer.
    if (got != size) {
        free(data);
        return nullptr;
    }
    static_cast<char*>(data)[size] = 0;
    if (length) *length = size;
    return data;
}
