// What kind of sound file a file is, judged by its first bytes, and a short description of its
// format for the listing ("MP3, 44100 Hz, stereo, 128 kbit/s").
#pragma once
#include <stdint.h>

// Other: FLAC, AIFF, Ogg Opus (loaded whole, like WAV and Ogg Vorbis).
enum KlaplayFileKind {
    klaplayKindUnknown,
    klaplayKindWav,
    klaplayKindMp3,
    klaplayKindOgg,
    klaplayKindOther
};

struct KlaplayProbe {
    KlaplayFileKind kind;
    char description[96];
    // The playing time, for the stream: exact from the header where the format keeps it (WAV,
    // AIFF, FLAC, and for Ogg the last page's position), rough from the bit rate for MP3;
    // 0 = unknown.
    double estimatedSeconds;
    int32_t lengthExact; // 1 when estimatedSeconds is the exact length
};

// Reads the file's head (and for Ogg its tail). Returns 0 when the file cannot be opened or is not
// a regular file (errno tells why); an unknown kind is not a failure here (the library says why it
// cannot load the file).
int32_t klaplayProbeFile(const char* path, KlaplayProbe* probe);
