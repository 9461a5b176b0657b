#include "openal_reference.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <string.h>
#include <vector>

namespace {

struct Reference {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<ALuint> buffers, sources;
    LPALCRENDERSAMPLESSOFT render = nullptr;
} reference;

} // namespace

bool openAlStart(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes) {
    return openAlStartAt(voices, waves, waveCount, bytes, 1.0f, nullptr);
}

bool openAlStartAt(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes,
                   float pitch, const char* resampler) {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    reference.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !reference.render) return false;
    reference.device = open(nullptr);
    if (!reference.device) return false;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,
                                 44100,
                                 ALC_MONO_SOURCES,
                                 0,
                                 ALC_STEREO_SOURCES,
                                 voices,
                                 0};
    reference.context = alcCreateContext(reference.device, attributes);
    if (!reference.context || !alcMakeContextCurrent(reference.context)) {
        openAlStop();
        return false;
    }
    ALint chosen = -1;
    if (resampler) {
        auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        ALint count = name ? alGetInteger(AL_NUM_RESAMPLERS_SOFT) : 0;
        for (ALint i = 0; i < count; ++i) {
            const char* text = name(AL_RESAMPLER_NAME_SOFT, i);
            if (text && strstr(text, resampler)) chosen = i;
        }
        if (chosen < 0) {
            openAlStop();
            return false;
        }
    }
    reference.buffers.assign(static_cast<size_t>(waveCount), 0);
    alGenBuffers(waveCount, reference.buffers.data());
    for (int32_t w = 0; w < waveCount; ++w)
        alBufferData(reference.buffers[w], AL_FORMAT_STEREO16, waves[w], bytes, 44100);
    reference.sources.assign(static_cast<size_t>(voices), 0);
    alGenSources(voices, reference.sources.data());
    for (int32_t v = 0; v < voices; ++v) {
        ALuint source = reference.sources[v];
        alSourcei(source, AL_BUFFER, static_cast<ALint>(reference.buffers[v % waveCount]));
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alSourcef(source, AL_PITCH, pitch);
        if (chosen >= 0) alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, chosen);
        alSourcei(source, AL_SAMPLE_OFFSET, (v * 4096 * 7) % (bytes / 4));
        alSourcePlay(source);
    }
    return alGetError() == AL_NO_ERROR;
}

void openAlRender(int16_t* out, int32_t frames) {
    reference.render(reference.device, out, frames);
}

void openAlStop() {
    if (!reference.sources.empty()) {
        alDeleteSources(static_cast<ALsizei>(reference.sources.size()), reference.sources.data());
        alDeleteBuffers(static_cast<ALsizei>(reference.buffers.size()), reference.buffers.data());
    }
    reference.sources.clear();
    reference.buffers.clear();
    alcMakeContextCurrent(nullptr);
    if (reference.context) alcDestroyContext(reference.context);
    if (reference.device) alcCloseDevice(reference.device);
    reference.context = nullptr;
    reference.device = nullptr;
}
