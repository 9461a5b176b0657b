#include "sound/loaders/temp_wav_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int32_t createExclusive(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

static int32_t createPrivate(KlaTempWav* temp, const char* directory, const char* prefix) {
    if (!directory || !directory[0]) return 0;
    int n = snprintf(temp->path, sizeof temp->path, "%s/%sXXXXXX.wav", directory, prefix);
    if (n < 0 || n >= static_cast<int>(sizeof temp->path)) return 0;
    temp->file = mkostemps(temp->path, 4, O_CLOEXEC);
    return temp->file >= 0;
}

int32_t klaTempWavCreate(KlaTempWav* temp, const char* requested, const char* prefix,
                         uint32_t counter) {
    temp->file = -1;
    int n;
    if (requested && requested[0]) {
        n = snprintf(temp->path, sizeof temp->path, "%s", requested);
    } else {
        n = snprintf(temp->path, sizeof temp->path, "%s%u.wav", prefix, counter);
    }
    if (n >= 0 && n < static_cast<int>(sizeof temp->path)) {
        unlink(temp->path);
        temp->file = createExclusive(temp->path);
        if (temp->file >= 0) return 1;
    }
    // The name is taken (a link planted after the delete) or the folder is not writable.
    if (createPrivate(temp, getenv("TMPDIR"), prefix)) return 1;
    if (createPrivate(temp, "/tmp", prefix)) return 1;
    temp->path[0] = 0;
    return 0;
}

void klaTempWavRemove(KlaTempWav* temp) {
    if (temp->file >= 0) close(temp->file);
    temp->file = -1;
    if (temp->path[0]) unlink(temp->path);
    temp->path[0] = 0;
}
