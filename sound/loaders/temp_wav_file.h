// The temporary WAV file that the MP3 and Ogg loaders decode into.
#pragma once
#include <stdint.h>

#define KLA_TEMP_PATH_BYTES 4096

struct KlaTempWav {
    char path[KLA_TEMP_PATH_BYTES];
    int32_t file;      // open for reading and writing until removed
    int32_t isPrivate; // a private file in the system's temporary folder
};

// Creates the file `requested`, or, when that is null or empty, prefix + counter + ".wav" in
// the current directory. A stale regular file of the name is deleted first; anything else
// of the name (a device, a FIFO, a folder, a symbolic link) is left alone. The new file is
// created exclusively, never through a link. When the name cannot be had (taken by something
// else, a read-only folder), a private file in the system's temporary folder is used
// instead. 1 on success.
int32_t klaTempWavCreate(KlaTempWav* temp, const char* requested, const char* prefix,
                         uint32_t counter);
// Gives up the current file (removed as by klaTempWavRemove) for a fresh private one in the
// system's temporary folder, for a retry after a write failed (a full disk). 0 when the file
// already was private or no private file could be made.
int32_t klaTempWavMoveToPrivate(KlaTempWav* temp, const char* prefix);
// Closes the file and deletes it, but only while its name still leads to the file this
// module created: a name taken over meanwhile by someone else is left alone.
void klaTempWavRemove(KlaTempWav* temp);
