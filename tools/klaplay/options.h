// The command line of klaplay: what to play and how.
#pragma once
#include <stdint.h>

enum { KLAPLAY_MAX_EQ = 10 };

struct KlaplayEq {
    float centre;  // Hz
    float gainDb;  // boost at the centre, as the listener hears it
    float octaves; // bandwidth
};

struct KlaplayOptions {
    int32_t loops;       // passes per file, 0 = forever
    float speed;         // 1 = normal, negative = backwards
    int32_t resampler;   // KLA_RESAMPLER_*: how a speed other than 1 reads between samples
    float volume;        // 0 ... 2, a gain on each file's own level
    float pan;           // -1 ... 1
    float pitch;         // 1 = unchanged
    int32_t positioned;  // --position given: the sound is placed in space
    float position[3];   // x right, y up, z behind the listener
    int32_t stream;      // MP3 files through the stream
    int32_t rate;        // device rate asked for
    int32_t channels;    // 1 or 2
    int32_t frames;      // frames per device buffer asked for
    int32_t buffers;     // device buffers asked for
    int32_t quiet;       // no progress display
    const char* plugins; // plug-in folder, null = default
    const char* device;  // output device, null = the plug-ins' default
    int32_t listDevices; // print the output devices instead of playing
    KlaplayEq eq[KLAPLAY_MAX_EQ];
    int32_t eqCount;
    char** files;
    int32_t fileCount;
};

enum KlaplayParse { klaplayParseRun, klaplayParseHelp, klaplayParseVersion, klaplayParseError };

// Fills options from argv; on klaplayParseError a message is already on standard error.
KlaplayParse klaplayParseOptions(int argc, char** argv, KlaplayOptions* options);
