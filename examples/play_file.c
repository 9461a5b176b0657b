/* Plays one sound file once and waits for its end.
 * Usage: play_file FILE [PLUGIN_FOLDER/]
 * Build: cc play_file.c $(pkg-config --cflags --libs kla) -o play_file
 * Run:   ./play_file song.ogg "$(pkg-config --variable=plugindir kla)" */
#include "common.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [PLUGIN_FOLDER/]\n", argv[0]);
        return 2;
    }
    if (!startOutput(argc == 3 ? argv[2] : NULL)) return 1;

    int32_t wave = -1, sound = -1, milliseconds = 0;
    if (!loadWave(argv[1], &wave)) {
        KLA_EXIT();
        return 1;
    }
    KLA_GET_WAVELENGTH(wave, &milliseconds);
    printf("%s: %.2f s\n", argv[1], milliseconds / 1000.0);

    /* A sound is one playing of a wave, with its own position, speed, volume and pan. */
    KLA_CREATE_SOUND(wave, &sound);
    KLA_PLAY_SOUND(sound, 1);
    waitForSounds(&sound, 1);

    printf("played %.2f s of output\n", KLA_GET_PLAYTIME());
    KLA_EXIT();
    return 0;
}
