/* Mixes one file three times at once: slow on the left, as it is in the middle, fast on the
 * right. Each sound has its own speed, volume and pan; the engine mixes them.
 * Usage: mix_sounds FILE [PLUGIN_FOLDER/]
 * Build: cc mix_sounds.c $(pkg-config --cflags --libs kla) -o mix_sounds */
#include "common.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [PLUGIN_FOLDER/]\n", argv[0]);
        return 2;
    }
    if (!startOutput(argc == 3 ? argv[2] : NULL)) return 1;

    int32_t wave = -1;
    if (!loadWave(argv[1], &wave)) {
        KLA_EXIT();
        return 1;
    }

    /* speed 1 is the wave's own pace; pan runs from -1 (left) to 1 (right). */
    static const struct {
        float speed, volume, pan;
    } voices[] = {{0.75f, 0.6f, -1.0f}, {1.0f, 0.8f, 0.0f}, {1.5f, 0.6f, 1.0f}};
    enum { VOICES = sizeof voices / sizeof voices[0] };
    int32_t sounds[VOICES];
    for (int i = 0; i < VOICES; i++) {
        KLA_CREATE_SOUND(wave, &sounds[i]);
        KLA_SET_SOUNDSPEED(sounds[i], voices[i].speed);
        KLA_SET_SOUNDVOLUME(sounds[i], voices[i].volume);
        KLA_SET_SOUNDPAN(sounds[i], voices[i].pan);
    }
    for (int i = 0; i < VOICES; i++) KLA_PLAY_SOUND(sounds[i], 1);

    int32_t peak = 0;
    for (;;) {
        int32_t playing = KLA_GET_PLAYINGSOUNDS();
        if (playing > peak) peak = playing;
        int32_t loops = 0;
        int active = 0;
        for (int i = 0; i < VOICES; i++)
            active += KLA_GET_SOUNDLOOPS(sounds[i], &loops) && loops > 0;
        if (!active) break;
        sleepMilliseconds(20);
    }
    printf("mixed up to %d sounds at once\n", peak);
    KLA_EXIT();
    return 0;
}
