/*
 * Keeps one failure reason per thread as text built from printf-style formats. Loaders clear it
 * when they start and set it where they fail, and the set-if-empty form keeps a reason that deeper
 * code set first. klaLoadErrorForFile finds out why a file would not open by checking it with stat
 * and access. KLA_GET_LOADERROR hands out the same buffer as klaLoadErrorText.
 */
#include "sound/loaders/load_error.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sound/kla.h"

namespace {

// It is thread_local so that loads on different threads keep their own reasons, and it is
// zero-initialised, so each thread starts with an empty text.
thread_local char loadError[KLA_LOAD_ERROR_BYTES];

void setText(const char* format, va_list arguments) {
    // vsnprintf cuts longer text at sizeof loadError - 1 bytes and always ends it with a
    // terminator.
    vsnprintf(loadError, sizeof loadError, format, arguments);
}

} // namespace

void klaLoadErrorClear() {
    loadError[0] = '\0';
}

void klaLoadErrorSet(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    setText(format, arguments);
    va_end(arguments);
}

void klaLoadErrorSetIfEmpty(const char* format, ...) {
    // va_start runs only after this check, so a kept reason costs no formatting.
    if (loadError[0] != '\0') return;
    va_list arguments;
    va_start(arguments, format);
    setText(format, arguments);
    va_end(arguments);
}

const char* klaLoadErrorText() {
    return loadError;
}

void klaLoadErrorTooLong(int64_t maxWaveBytes) {
    // A limit of INT32_MAX or more gets the fixed 2 GiB text; a limit of 1000000 gives "more than
    // 1000000 bytes".
    if (maxWaveBytes >= INT32_MAX) {
        klaLoadErrorSet("the sound is too long for a wave (2 GiB at the device's format)");
    } else {
        klaLoadErrorSet("the sound is too long for a wave (more than %lld bytes at the device's "
                        "format)",
                        static_cast<long long>(maxWaveBytes));
    }
}

void klaLoadErrorForFile(const char* fileName) {
    if (!fileName || !fileName[0]) {
        klaLoadErrorSet("no file name given");
        return;
    }
    struct stat info;
    if (stat(fileName, &info) != 0) {
        int error = errno;
        // ENOTDIR also covers a path that runs through a plain file, such as "song.ogg/x".
        if (error == ENOENT || error == ENOTDIR) {
            klaLoadErrorSet("the file does not exist");
        } else if (error == EACCES) {
            klaLoadErrorSet("no permission to read the file");
        } else {
            klaLoadErrorSet("cannot open the file: %s", strerror(error));
        }
    } else if (S_ISDIR(info.st_mode)) {
        klaLoadErrorSet("a folder, not a sound file");
    } else if (!S_ISREG(info.st_mode)) {
        klaLoadErrorSet("not a regular file (a FIFO, a socket or a device)");
    } else if (info.st_size == 0) {
        klaLoadErrorSet("the file is empty");
    } else if (info.st_size >= INT32_MAX) {
        klaLoadErrorSet("the file is 2 GiB or larger");
    } else if (access(fileName, R_OK) != 0) {
        klaLoadErrorSet("no permission to read the file");
    } else {
        // Every check passed, so the reason cannot be named more exactly.
        klaLoadErrorSet("the file could not be read");
    }
}

const char* KLA_GET_LOADERROR(void) {
    return loadError;
}
