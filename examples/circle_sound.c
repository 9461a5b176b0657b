/* Plays a file on a circle around the listener: it starts straight ahead, passes the right,
 * goes behind and comes back past the left, once round in four seconds, three units away.
 * The library turns its position into a distance gain, a stereo pan and, with doppler on, a
 * slight rise in pitch as it comes closer on the way and a fall as it goes.
 * Usage: circle_sound FILE [PLUGIN_FOLDER/ [TURNS]]
 * Build: cc circle_sound.c $(pkg-config --cflags --libs kla) -lm -o circle_sound */
#include "common.h"

#include <math.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s FILE [PLUGIN_FOLDER/ [TURNS]]\n", argv[0]);
        return 2;
    }
    int turns = argc == 4 ? atoi(argv[3]) : 1;
    if (turns < 1) turns = 1;
    if (!startOutput(argc >= 3 ? argv[2] : NULL)) return 1;

    int32_t wave = -1;
    if (!loadWave(argv[1], &wave)) {
        KLA_EXIT();
        return 1;
    }

    /* The listener stays at the origin facing -z with +y up (the library's default frame):
     * +x is to its right. */
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    const float forward[3] = {0.0f, 0.0f, -1.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    KLA_SET_LISTENER(origin, forward, up);
    /* Nearer than 1 unit no quieter than at 1; at 3 units a third. */
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_INVERSE_CLAMPED);
    KLA_SET_DOPPLER(1.0f, 343.3f);

    int32_t sound = -1;
    KLA_CREATE_SOUND(wave, &sound);
    KLA_SET_SOUNDDISTANCE(sound, 1.0f, 100.0f, 1.0f);
    KLA_SET_SOUNDPOSITION(sound, 0.0f, 0.0f, -3.0f);
    KLA_PLAY_SOUND(sound, 0); /* loops until stopped */

    const float radius = 3.0f;
    const float secondsPerTurn = 4.0f;
    const int stepMs = 20;
    const int steps = (int)(turns * secondsPerTurn * 1000.0f) / stepMs;
    const float pi = 3.14159265f;
    for (int i = 0; i <= steps; i++) {
        /* The angle runs clockwise seen from above: ahead, right, behind, left. */
        float angle = 2.0f * pi * (float)(i * stepMs) / (secondsPerTurn * 1000.0f);
        float x = radius * sinf(angle), z = -radius * cosf(angle);
        float speed = 2.0f * pi * radius / secondsPerTurn;
        KLA_SET_SOUNDPOSITION(sound, x, 0.0f, z);
        KLA_SET_SOUNDVELOCITY(sound, speed * cosf(angle), 0.0f, speed * sinf(angle));
        if (i % (1000 / stepMs) == 0)
            printf("%5.2f s: at (%5.2f, 0, %5.2f)\n", (double)(i * stepMs) / 1000.0, (double)x,
                   (double)z);
        sleepMilliseconds(stepMs);
    }
    KLA_DESTROY_SOUND(&sound);
    KLA_EXIT();
    return 0;
}
