/*
 * Creates one scratch file per process on first use, under TMPDIR or else /tmp, and unlinks it at
 * exit; both public functions go through scratch(), so either may be called first.
 */
#include "tests/loaders/fuzz/fuzz_scratch.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

char scratchPath[256];
int scratchFile = -1;

void removeScratch() {
    if (scratchPath[0]) unlink(scratchPath);
}

int32_t scratch() {
    if (scratchFile >= 0) return scratchFile;
    const char* dir = getenv("TMPDIR");
    snprintf(scratchPath, sizeof scratchPath, "%s/wf-fuzz-XXXXXX", dir && dir[0] ? dir : "/tmp");
    scratchFile = mkstemp(scratchPath);
    // The handler is registered only on the call that creates the file, so it runs once.
    if (scratchFile >= 0) atexit(removeScratch);
    return scratchFile;
}

} // namespace

const char* fuzzScratchPath() {
    scratch();
    return scratchPath;
}

int32_t fuzzScratchWrite(const uint8_t* data, size_t size) {
    int32_t fd = scratch();
    // Truncating first keeps a shorter input from ending in the last input's tail; size 0 leaves
    // the file empty.
    if (fd < 0 || ftruncate(fd, 0) != 0) return -1;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return -1;
    return fd;
}
