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

    /* The angle follows the clock, so a late wake-up never slows the circle down. */
    const double radius = 3.0, secondsPerTurn = 4.0, pi = 3.14159265358979;
    const double speed = 2.0 * pi * radius / secondsPerTurn; /* units per second */
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int printed = -1;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        double t = (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9;
        if (t > turns * secondsPerTurn) break;
        /* Clockwise seen from above: ahead, right, behind, left. */
        double angle = 2.0 * pi * t / secondsPerTurn;
        float x = (float)(radius * sin(angle)), z = (float)(-radius * cos(angle));
        KLA_SET_SOUNDPOSITION(sound, x, 0.0f, z);
        KLA_SET_SOUNDVELOCITY(sound, (float)(speed * cos(angle)), 0.0f,
                              (float)(speed * sin(angle)));
        if ((int)t > printed) {
            printed = (int)t;
            printf("%5.2f s: at (%5.2f, 0, %5.2f)\n", t, (double)x, (double)z);
            fflush(stdout);
        }
        sleepMilliseconds(10);
    }
    printf("went round %d time%s\n", turns, turns == 1 ? "" : "s");
    KLA_DESTROY_SOUND(&sound);
    KLA_EXIT();
    return 0;
}
