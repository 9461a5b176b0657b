// Plays the measurement's sine through SDL2, the second reference beside the library.
//
//   sdl_tone <frames> <seconds> <frequency Hz>
//
// SDL_AUDIODRIVER picks the backend and AUDIODEV the ALSA device (measure.sh sets them). SDL2
// takes the period (its "samples") but not the number of periods, which its backend chooses.
#include <SDL.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "bench/latency/thread_report.h"

namespace {

const int32_t kRate = 48000;

struct Tone {
    double step;  // radians per frame
    double phase; // of the next frame
};

// SDL's audio thread: the next period of the tone.
void fillTone(void* user, Uint8* stream, int bytes) {
    Tone* tone = static_cast<Tone*>(user);
    int16_t* samples = reinterpret_cast<int16_t*>(stream);
    const int frames = bytes / 4;
    for (int i = 0; i < frames; i++) {
        const int16_t value = static_cast<int16_t>(lrint(16384.0 * sin(tone->phase)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
        tone->phase = fmod(tone->phase + tone->step, 2.0 * M_PI);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: sdl_tone <frames> <seconds> <Hz>\n");
        return 2;
    }
    const int frames = atoi(argv[1]);
    const double seconds = atof(argv[2]);
    Tone tone{2.0 * M_PI * atof(argv[3]) / kRate, 0.0};
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "sdl_tone: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = fillTone;
    want.userdata = &tone;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        fprintf(stderr, "sdl_tone: cannot open audio: %s\n", SDL_GetError());
        return 1;
    }
    printf("sdl driver \"%s\" rate %d frames %d\n", SDL_GetCurrentAudioDriver(), have.freq,
           have.samples);
    SDL_PauseAudioDevice(device, 0);
    SDL_Delay(static_cast<Uint32>(seconds * 500.0));
    printThreadPriorities("sdl");
    SDL_Delay(static_cast<Uint32>(seconds * 500.0));
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
