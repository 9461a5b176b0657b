/* A master callback sees every finished output buffer before it goes to the device. Here it
 * measures the level and lets the sound swell in and out; the main thread prints a meter.
 * The callback runs on the output's own thread, so it shares only atomics with main().
 * Usage: master_callback FILE [PLUGIN_FOLDER/]
 * Build: cc master_callback.c $(pkg-config --cflags --libs kla) -o master_callback */
#include "common.h"

#include <stdatomic.h>

static atomic_int peakLevel; /* highest absolute sample since main() last looked */
static atomic_int buffersSeen;

static void masterCallback(void* buffer, int32_t channels, int32_t frames) {
    int16_t* samples = buffer;
    int count = frames * channels;
    /* One swell every 64 buffers, from half to full volume and back. */
    int seen = atomic_fetch_add(&buffersSeen, 1) % 64;
    float gain = 0.5f + (seen < 32 ? seen : 64 - seen) / 64.0f;
    int peak = 0;
    for (int i = 0; i < count; i++) {
        samples[i] = (int16_t)(samples[i] * gain);
        int level = samples[i] < 0 ? -samples[i] : samples[i];
        if (level > peak) peak = level;
    }
    int old = atomic_load(&peakLevel);
    while (peak > old && !atomic_compare_exchange_weak(&peakLevel, &old, peak)) {
    }
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE [PLUGIN_FOLDER/]\n", argv[0]);
        return 2;
    }
    if (!startOutput(argc == 3 ? argv[2] : NULL)) return 1;

    int32_t wave = -1, sound = -1;
    if (!loadWave(argv[1], &wave)) {
        KLA_EXIT();
        return 1;
    }
    /* A new callback starts disabled. */
    KLA_SET_MASTERCALLBACK(masterCallback);
    KLA_ENABLE_MASTERCALLBACK();

    KLA_CREATE_SOUND(wave, &sound);
    KLA_PLAY_SOUND(sound, 1);
    int32_t loops = 1;
    while (KLA_GET_SOUNDLOOPS(sound, &loops) && loops > 0) {
        sleepMilliseconds(100);
        int peak = atomic_exchange(&peakLevel, 0);
        int bars = peak * 40 / 32768;
        printf("%6.2f s |%.*s%*s|\n", KLA_GET_PLAYTIME(), bars,
               "########################################", 40 - bars, "");
    }
    KLA_DISABLE_MASTERCALLBACK();
    printf("%d buffers went through the callback\n", atomic_load(&buffersSeen));
    KLA_EXIT();
    return 0;
}
