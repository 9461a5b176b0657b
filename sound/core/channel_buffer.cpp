/*
 * Gives sound records channel buffers and takes them away, keeping channelBuffer and bufferCheck
 * equal so that a buffer overwritten elsewhere is recognised. Replaced or detached buffers go to
 * klaRetire rather than free, because the mixer may still be reading them.
 */
#include "sound/core/channel_buffer.h"

#include "sound/core/deferred_free.h"
#include "sound/core/tables.h"

#include <stdlib.h>

int32_t klaChannelBufferBytes(int32_t bufferSize) {
    return bufferSize + KLA_CHANNEL_BUFFER_SLACK;
}

int32_t klaFitChannelBuffer(KlaSound* sound, int32_t bufferSize) {
    int32_t needed = klaChannelBufferBytes(bufferSize);
    uint8_t* old = sound->channelBuffer.load();
    // Keeps the current buffer when it is large enough or no longer matches its check copy; e.g.
    // bufferSize 4096 needs 4608 bytes, so a 4608-byte buffer is kept.
    if (old && (old != sound->bufferCheck.load() || sound->channelBufferBytes.load() >= needed))
        return 1;
    auto* fitting = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(needed)));
    if (!fitting) return 0;
    klaBeginRangeWrite(sound);
    sound->channelBuffer.store(fitting);
    sound->bufferCheck.store(fitting);
    sound->channelBufferBytes.store(needed);
    klaEndRangeWrite(sound);
    klaRetire(old);
    return 1;
}

void klaFitChannelBuffers(int32_t bufferSize) {
    std::lock_guard<std::mutex> guard(klaTableLock);
    int32_t sounds = klaSoundCount();
    for (int32_t i = 0; i < sounds; ++i) {
        KlaSound* sound = klaSoundAt(i);
        // Without memory the mixer leaves a sound with a short buffer alone.
        if (sound->channelBuffer.load()) klaFitChannelBuffer(sound, bufferSize);
    }
}

int32_t klaDetachChannelBuffer(KlaSound* sound) {
    uint8_t* buffer = sound->channelBuffer.load();
    if (!buffer) return 1;
    if (buffer != sound->bufferCheck.load()) return 0;
    sound->channelBuffer.store(nullptr);
    sound->bufferCheck.store(nullptr);
    sound->channelBufferBytes.store(0);
    klaRetire(buffer);
    return 1;
}
