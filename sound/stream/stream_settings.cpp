// Stream volume, pan, callback and buffer queries: the stream's voice (voice_settings.h), set
// by the same rules as a sound's. They act only while a stream is created.
#include "sound/core/voice_settings.h"
#include "sound/stream/stream_state.h"

namespace {

bool streamCreated() {
    return klaStream.created.load(std::memory_order_acquire) == 1;
}

// The stream's voice while a stream is created (created or playing), else null.
KlaVoice* createdVoice() {
    return streamCreated() ? &klaStream.voice : nullptr;
}

} // namespace

int32_t KLA_SET_STREAMVOLUME(float volume) {
    return klaSetVoiceVolume(createdVoice(), volume);
}

int32_t KLA_GET_STREAMVOLUME(float* volume) {
    return klaGetVoiceVolume(createdVoice(), volume);
}

int32_t KLA_SET_STREAMPAN(float pan) {
    return klaSetVoicePan(createdVoice(), pan);
}

int32_t KLA_GET_STREAMPAN(float* pan) {
    return klaGetVoicePan(createdVoice(), pan);
}

// Callback and flag carry over to later streams.
int32_t KLA_SET_STREAMCALLBACK(KLA_CALLBACK callback) {
    return klaSetVoiceCallback(createdVoice(), callback);
}

int32_t KLA_ENABLE_STREAMCALLBACK(void) {
    return klaEnableVoiceCallback(createdVoice(), 1);
}

int32_t KLA_DISABLE_STREAMCALLBACK(void) {
    return klaEnableVoiceCallback(createdVoice(), 0);
}

int32_t KLA_GET_STREAMBUFFER(void** buffer, int32_t* channels, int32_t* frames) {
    if (!streamCreated() || !buffer || !channels || !frames) return 0;
    const KlaStream& s = klaStream;
    *buffer = s.ringPlayPos.load(std::memory_order_acquire);
    *channels = s.channels;
    *frames = s.bufferSize / (2 * s.channels);
    return 1;
}

// Passes as for sounds: 0 stops decoding (what is decoded still plays), negative is forever.
int32_t KLA_SET_STREAMLOOPS(int32_t loops) {
    if (!streamCreated()) return 0;
    klaStream.loops.store(klaClampLoops(loops), std::memory_order_release);
    return 1;
}

int32_t KLA_GET_STREAMLOOPS(int32_t* loops) {
    if (!streamCreated() || !loops) return 0;
    *loops = klaStream.loops.load(std::memory_order_acquire);
    return 1;
}
