// Plays the measurement's sine through OpenAL Soft, the reference beside the library.
//
//   openal_tone <seconds> <frequency Hz>
//
// The backend, device, rate, period and number of periods come from the OpenAL Soft
// configuration file that ALSOFT_CONF names (measure.sh writes it). One second of the tone is
// looped for the given seconds.
#include <AL/al.h>
#include <AL/alc.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include "bench/latency/thread_report.h"

namespace {

const int32_t kRate = 48000;

void sleepSeconds(double seconds) {
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(seconds);
    pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
    while (nanosleep(&pause, &pause) != 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: openal_tone <seconds> <Hz>\n");
        return 2;
    }
    const double seconds = atof(argv[1]);
    const double frequency = atof(argv[2]);
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device) {
        fprintf(stderr, "openal_tone: no OpenAL device opens (see ALSOFT_CONF)\n");
        return 1;
    }
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        fprintf(stderr, "openal_tone: cannot create a context\n");
        return 1;
    }
    ALCint rate = 0;
    alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
    printf("openal device \"%s\" rate %d\n", alcGetString(device, ALC_DEVICE_SPECIFIER), rate);
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * 2);
    for (int32_t i = 0; i < kRate; i++) {
        const int16_t value =
            static_cast<int16_t>(lrint(16384.0 * sin(2.0 * M_PI * frequency * i / kRate)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    ALuint buffer = 0;
    ALuint source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(int16_t)), kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    alSourcePlay(source);
    if (alGetError() != AL_NO_ERROR) {
        fprintf(stderr, "openal_tone: cannot play the tone\n");
        return 1;
    }
    sleepSeconds(seconds / 2.0);
    printThreadPriorities("openal");
    sleepSeconds(seconds / 2.0);
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}
