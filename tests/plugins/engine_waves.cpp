/*
 * Fills engine-created waves with a sine-shaped signal and waits on the engine's play time.
 * makeWave sizes the wave from the plug-in rate and writes one 16-bit sample per frame, copied to
 * every channel. makeSineWave hands its frequency to sinePhase through a file-level variable set
 * just before the call.
 */
#include "tests/plugins/engine_waves.h"

#include <math.h>
#include <stdio.h>

#include "sound/kla.h"
#include "tests/plugins/host_support.h"

namespace {

double sineFrequency; // makeSineWave's, for sinePhase

double sinePhase(double t) {
    return 2.0 * M_PI * sineFrequency * t;
}

} // namespace

int32_t makeWave(double seconds, double (*phase)(double t)) {
    const int32_t rate = KLA_GET_PLUGRATE();
    const int32_t channels = KLA_GET_PLUGCHANNELS();
    // Truncates, so 0.5 seconds at 44100 frames per second gives 22050 frames.
    const int32_t frames = static_cast<int32_t>(seconds * rate);
    int32_t wave = -1;
    void* data = nullptr;
    if (KLA_CREATE_WAVE(frames, &wave, &data) != 1 || !data) {
        fprintf(stderr, "KLA_CREATE_WAVE failed\n");
        return -1;
    }
    int16_t* samples = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / rate;
        // 16384 is half of the 16-bit full scale.
        int16_t value = static_cast<int16_t>(lrint(16384.0 * sin(phase(t))));
        for (int32_t c = 0; c < channels; c++) samples[i * channels + c] = value;
    }
    return wave;
}

int32_t makeSineWave(double frequency, double seconds) {
    sineFrequency = frequency;
    return makeWave(seconds, sinePhase);
}

int32_t awaitPlayTime(double seconds, double timeoutSeconds) {
    double deadline = now() + timeoutSeconds;
    while (KLA_GET_PLAYTIME() < seconds) {
        if (now() > deadline) return 0;
        sleepMs(1);
    }
    return 1;
}
