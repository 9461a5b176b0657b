// Plays a steady sine through the library for the latency measurement (measure.sh).
//
//   kla_tone <plug-in folder/> <frames> <buffers> <seconds> <frequency Hz>
//
// Opens the output at 48 kHz stereo with the given period and number of buffers, plays one
// second of the tone in a loop for the given seconds, and prints what the plug-in opened, the
// scheduling of every thread and, where the library has them, the latency it reports and the
// underruns it counted.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "bench/latency/thread_report.h"
#include "sound/kla.h"

namespace {

const int32_t kRate = 48000;

void sleepSeconds(double seconds) {
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    while (nanosleep(&pause, &pause) != 0) {
    }
}

// One second of the tone at half scale on every channel: a whole number of periods at any
// whole frequency, so the loop has no seam.
int32_t makeToneWave(double frequency) {
    const int32_t rate = KLA_GET_PLUGRATE();
    const int32_t channels = KLA_GET_PLUGCHANNELS();
    int32_t wave = -1;
    void* data = nullptr;
    if (KLA_CREATE_WAVE(rate, &wave, &data) != 1 || !data) return -1;
    int16_t* samples = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < rate; i++) {
        const int16_t value =
            static_cast<int16_t>(lrint(16384.0 * sin(2.0 * M_PI * frequency * i / rate)));
        for (int32_t c = 0; c < channels; c++) samples[i * channels + c] = value;
    }
    return wave;
}

// Getters that newer builds of the library have; looked up so the measurement runs on both.
void printOptionalFigures() {
    typedef double (*DoubleGetter)();
    typedef int32_t (*IntGetter)();
    if (void* latency = dlsym(RTLD_DEFAULT, "KLA_GET_LATENCY")) {
        printf("kla latency %.2f ms\n", 1000.0 * reinterpret_cast<DoubleGetter>(latency)());
    }
    if (void* underruns = dlsym(RTLD_DEFAULT, "KLA_GET_UNDERRUNS")) {
        printf("kla underruns %d\n", reinterpret_cast<IntGetter>(underruns)());
    }
    if (void* realtime = dlsym(RTLD_DEFAULT, "KLA_GET_PLUGREALTIME")) {
        printf("kla realtime %d\n", reinterpret_cast<IntGetter>(realtime)());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: kla_tone <plug-in folder/> <frames> <buffers> <seconds> <Hz>\n");
        return 2;
    }
    KLA_SET_PLUGPATH(argv[1]);
    const int32_t frames = atoi(argv[2]);
    const int32_t buffers = atoi(argv[3]);
    const double seconds = atof(argv[4]);
    if (KLA_INIT(kRate, 2, buffers, frames, -1) != 1) {
        fprintf(stderr, "kla_tone: KLA_INIT failed: %s\n", KLA_GET_PLUGERROR());
        return 1;
    }
    printf("kla plug \"%s\" device \"%s\" rate %d frames %d buffers %d\n", KLA_GET_PLUGNAME(),
           KLA_GET_PLUGDEVICE(), KLA_GET_PLUGRATE(), KLA_GET_PLUGFRAMES(), KLA_GET_PLUGBUFFERS());
    const int32_t wave = makeToneWave(atof(argv[5]));
    if (wave < 0 || KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) != 1) {
        fprintf(stderr, "kla_tone: cannot play the tone\n");
        return 1;
    }
    sleepSeconds(seconds / 2.0);
    printThreadPriorities("kla");
    printOptionalFigures();
    sleepSeconds(seconds / 2.0);
    printOptionalFigures();
    KLA_EXIT();
    return 0;
}
