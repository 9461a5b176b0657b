#include "sound/loaders/temp_wav_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int32_t createExclusive(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Deletes a stale regular file of that name; 1 when the name is free afterwards. What the name
// leads to is looked at without opening it (O_PATH opens no device and follows no link).
int32_t clearStaleFile(const char* path) {
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat held {};
    int32_t regular = fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    close(fd);
    return regular && (unlink(path) == 0 || errno == ENOENT);
}

int32_t createInPlace(const char* path) {
    int32_t fd = createExclusive(path);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (!clearStaleFile(path)) return -1;
    // Whatever took the name after it was cleared makes this fail: the name is then left to it.
    return createExclusive(path);
}

int32_t createPrivate(KlaTempWav* temp, const char* directory, const char* prefix) {
    if (!directory || !directory[0]) return 0;
    int n = snprintf(temp->path, sizeof temp->path, "%s/%sXXXXXX.wav", directory, prefix);
    if (n < 0 || n >= static_cast<int>(sizeof temp->path)) return 0;
    temp->file = mkostemps(temp->path, 4, O_CLOEXEC);
    temp->isPrivate = temp->file >= 0;
    return temp->isPrivate;
}

int32_t createAnyPrivate(KlaTempWav* temp, const char* prefix) {
    if (createPrivate(temp, getenv("TMPDIR"), prefix)) return 1;
    if (createPrivate(temp, "/tmp", prefix)) return 1;
    temp->path[0] = 0;
    return 0;
}

} // namespace

int32_t klaTempWavCreate(KlaTempWav* temp, const char* requested, const char* prefix,
                         uint32_t counter) {
    temp->file = -1;
    temp->isPrivate = 0;
    int n;
    if (requested && requested[0]) {
        n = snprintf(temp->path, sizeof temp->path, "%s", requested);
    } else {
        n = snprintf(temp->path, sizeof temp->path, "%s%u.wav", prefix, counter);
    }
    if (n >= 0 && n < static_cast<int>(sizeof temp->path)) {
        temp->file = createInPlace(temp->path);
        if (temp->file >= 0) return 1;
    }
    return createAnyPrivate(temp, prefix);
}

int32_t klaTempWavMoveToPrivate(KlaTempWav* temp, const char* prefix) {
    if (temp->isPrivate) return 0;
    klaTempWavRemove(temp);
    return createAnyPrivate(temp, prefix);
}

namespace {

// The name still leads to the open file (not to one put in its place by someone else).
int32_t nameLeadsToFile(const char* path, int32_t file) {
    struct stat held {
    }, named{};
    return fstat(file, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

void klaTempWavRemove(KlaTempWav* temp) {
    if (temp->file >= 0) {
        if (temp->path[0] && nameLeadsToFile(temp->path, temp->file)) unlink(temp->path);
        close(temp->file);
    }
    temp->file = -1;
    temp->path[0] = 0;
}
