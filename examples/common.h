/* Small helpers the examples share: start the engine, load a file by its extension, wait. */
#ifndef EXAMPLES_COMMON_H
#define EXAMPLES_COMMON_H

/* nanosleep() is POSIX, outside plain C11. */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif

#include <kla.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Starts 44100 Hz stereo output; the plug-in folder is a prefix, so it keeps its "/". */
static inline int startOutput(const char* pluginFolder) {
    if (pluginFolder && pluginFolder[0]) KLA_SET_PLUGPATH(pluginFolder);
    if (!KLA_INIT(44100, 2, 3, 2048, -1)) {
        fprintf(stderr, "no sound output in %s: %s\n", KLA_GET_PLUGPATH(), KLA_GET_PLUGERROR());
        return 0;
    }
    printf("output: %s on %s, %d Hz, %d channels\n", KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(),
           KLA_GET_PLUGRATE(), KLA_GET_PLUGCHANNELS());
    return 1;
}

static inline int endsWith(const char* text, const char* tail) {
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

/* Loads a WAV, MP3 or Ogg Vorbis file into a wave in the output's format. */
static inline int loadWave(const char* fileName, int32_t* wave) {
    int ok;
    if (endsWith(fileName, ".mp3")) {
        ok = KLA_LOAD_MP3FILE(fileName, wave, NULL);
    } else if (endsWith(fileName, ".ogg")) {
        ok = KLA_LOAD_OGGFILE(fileName, wave, NULL);
    } else {
        ok = KLA_LOAD_WAVFILE(fileName, wave);
    }
    if (!ok) fprintf(stderr, "%s: cannot be loaded\n", fileName);
    return ok;
}

static inline void sleepMilliseconds(long milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Waits until none of the sounds plays any more (their loop counts are 0). */
static inline void waitForSounds(const int32_t* sounds, int count) {
    for (;;) {
        int playing = 0;
        for (int i = 0; i < count; i++) {
            int32_t loops = 0;
            if (KLA_GET_SOUNDLOOPS(sounds[i], &loops) && loops > 0) playing++;
        }
        if (!playing) return;
        sleepMilliseconds(20);
    }
}

#endif
