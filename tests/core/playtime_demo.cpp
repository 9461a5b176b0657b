// Demo: plays a tone through the test plug-in in real time for two seconds and prints how
// long the engine says it has played. Set KLA_TESTPLUG_WAV to keep what was mixed.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "runtime/clock.h"
#include "runtime/sleep.h"
#include "sound/kla.h"

int main() {
    setenv("KLA_TESTPLUG_MODE", "realtime", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (!KLA_INIT(44100, 2, 3, 2048, -1)) {
        printf("Keine Ausgabe / no output: %s\n", KLA_GET_PLUGERROR());
        return 1;
    }
    int32_t wave = -1;
    void* data = nullptr;
    const int32_t frames = 44100 / 4;
    if (!KLA_CREATE_WAVE(frames, &wave, &data)) return 1;
    int16_t* samples = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < frames; ++i) {
        double tone = sin(2.0 * M_PI * 440.0 * i / 44100.0) * 8000.0;
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(tone);
    }
    KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr);
    double start = rtClockSeconds();
    rtSleepMs(2000);
    double wall = rtClockSeconds() - start;
    printf("Spielzeit / play time: %.3f s (Uhr / wall clock %.3f s), Klaenge / sounds %d\n",
           KLA_GET_PLAYTIME(), wall, KLA_GET_PLAYINGSOUNDS());
    KLA_EXIT();
    return 0;
}
