/*
 * Builds a reference mix on the loopback device. openAlStartAt opens the device at 44,100 Hz with
 * room for `voices` stereo sources and no mono ones, and uploads each wave into its own buffer. It
 * then starts one looping source per voice, handing out the buffers in turn. openAlRender pulls
 * mixed frames from the device, and openAlStop deletes the sources and buffers before closing it;
 * the buffer and source names live in one file-level struct shared by these calls.
 */
#include "openal_reference.h"

#include <vector>

#include "openal_loopback.h"

namespace {

struct Reference {
    std::vector<ALuint> buffers, sources;
} reference;

} // namespace

bool openAlStart(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes) {
    return openAlStartAt(voices, waves, waveCount, bytes, 1.0f, nullptr);
}

bool openAlStartAt(int32_t voices, const int16_t* const* waves, int32_t waveCount, int32_t bytes,
                   float pitch, const char* resampler) {
    // A 0-terminated list of key/value pairs, added to the loopback context's attributes.
    const ALCint sources[] = {ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, voices, 0};
    if (!loopbackOpen(44100, sources)) return false;
    ALint chosen = resampler ? loopbackResampler(resampler) : -1;
    // A resampler was asked for but none matched, so what was just opened is closed again.
    if (resampler && chosen < 0) {
        openAlStop();
        return false;
    }
    // Voice v plays buffer v % waveCount, so waveCount must be at least 1; 5 voices over 2 waves
    // use buffers 0, 1, 0, 1, 0.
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
        // Staggers the voices through the wave. bytes / 4 is its frame count, at 4 bytes per
        // stereo 16-bit frame; with bytes = 176400 (44,100 frames), voice 2 starts at 57344 %
        // 44100 = 13244.
        alSourcei(source, AL_SAMPLE_OFFSET, (v * 4096 * 7) % (bytes / 4));
        alSourcePlay(source);
    }
    // Any AL error raised during setup makes this false; the sources and buffers stay allocated
    // until openAlStop.
    return alGetError() == AL_NO_ERROR;
}

void openAlRender(int16_t* out, int32_t frames) {
    loopbackRender(out, frames);
}

void openAlStop() {
    // Deletes only when sources were made; the vectors are cleared either way, and loopbackClose
    // is harmless on a closed device.
    if (!reference.sources.empty()) {
        alDeleteSources(static_cast<ALsizei>(reference.sources.size()), reference.sources.data());
        alDeleteBuffers(static_cast<ALsizei>(reference.buffers.size()), reference.buffers.data());
    }
    reference.sources.clear();
    reference.buffers.clear();
    loopbackClose();
}
