// The temporary WAV file that the MP3 and Ogg loaders decode into.
#pragma once
#include <stdint.h>

#define KLA_TEMP_PATH_BYTES 4096

struct KlaTempWav {
    char path[KLA_TEMP_PATH_BYTES];
    int32_t file; // open for reading and writing until removed
};

// Creates the file `requested`, or, when that is null or empty, prefix + counter + ".wav" in
// the current directory. A stale file of the name is deleted first; the new one is created
// exclusively and never through a symbolic link. When that fails (a read-only game folder),
// a private file in the system's temporary directory is used instead. 1 on success.
int32_t klaTempWavCreate(KlaTempWav* temp, const char* requested, const char* prefix,
                         uint32_t counter);
// Closes the file and deletes it.
void klaTempWavRemove(KlaTempWav* temp);
