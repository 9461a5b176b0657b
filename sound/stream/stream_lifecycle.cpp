// KLA_CREATE_MP3STREAM, KLA_PLAY_MP3STREAM, KLA_END_MP3STREAM and the stream's part of
// KLA_EXIT.
#include "runtime/file.h"
#include "runtime/sleep.h"
#include "sound/core/engine.h"
#include "sound/stream/stream_mixing.h"
#include "sound/stream/stream_state.h"

#include <stdlib.h>

KlaStream klaStream;
std::mutex klaStreamLock;

namespace {

// Joins a decoder thread that has ended or is ending (a stream that retired by itself leaves
// one behind).
void reapDecoder() {
    rtThreadJoin(&klaStream.decoderThread);
}

void freeBuffers() {
    KlaStream& s = klaStream;
    free(s.inputBuffer);
    free(s.decodeBuffer);
    free(s.streamBuffer);
    free(s.ring);
    s.inputBuffer = nullptr;
    s.decodeBuffer = nullptr;
    s.streamBuffer = nullptr;
    s.ring = nullptr;
    s.allocatedBufferSize = 0;
    s.allocatedDecodeBytes = 0;
}

// Allocates the buffers that are missing, or all of them again when the device format has
// changed since they were made. Only called while no stream exists.
bool allocateBuffers(int32_t bufferSize, int32_t decodeBytes) {
    KlaStream& s = klaStream;
    if (s.allocatedBufferSize != bufferSize || s.allocatedDecodeBytes != decodeBytes) freeBuffers();
    if (!s.inputBuffer) s.inputBuffer = (uint8_t*)malloc(KLA_STREAM_INPUT_BYTES);
    if (!s.ring) s.ring = (uint8_t*)calloc(3, (size_t)bufferSize);
    if (!s.streamBuffer) s.streamBuffer = (int16_t*)calloc(1, (size_t)bufferSize + 512);
    if (!s.decodeBuffer) s.decodeBuffer = (int16_t*)calloc(1, (size_t)decodeBytes);
    if (!s.inputBuffer || !s.ring || !s.streamBuffer || !s.decodeBuffer) {
        freeBuffers();
        return false;
    }
    s.allocatedBufferSize = bufferSize;
    s.allocatedDecodeBytes = decodeBytes;
    return true;
}

} // namespace

extern "C" KLA_API int32_t KLA_CREATE_MP3STREAM(const char* fileName) {
    KlaStream& s = klaStream;
    if (!klaIsInitialised() || s.created.load(std::memory_order_acquire) != 0) return 0;
    const PlugInRecord* record = klaOpenRecord();
    if (!record || !fileName || record->bufferSize < 4 || record->channels < 1) return 0;
    reapDecoder();

    const int32_t file = rtFileOpenRead(fileName);
    if (file < 0) return 0;
    const int64_t length = rtFileLength(file);
    const int32_t bits = 16;
    const int32_t decodeBytes = bits / 8 * record->channels * KLA_STREAM_MAX_FRAME_SAMPLES;
    if (length < 0 || !allocateBuffers(record->bufferSize, decodeBytes)) {
        rtFileClose(file);
        return 0;
    }

    std::lock_guard<std::mutex> hold(klaStreamLock);
    s.bufferSize = record->bufferSize;
    s.rate = record->rate;
    s.channels = record->channels;
    s.bits = bits;
    s.file = file;
    s.fileOffset = 0;
    s.fileRemaining = length;
    s.ringSize = 3 * s.bufferSize;
    s.ringEnd = s.ring + s.ringSize;
    s.ringWritePos = s.ring;
    s.ringPlayPos.store(s.ring, std::memory_order_relaxed);
    s.decoding.store(0, std::memory_order_relaxed);
    s.played.store(0, std::memory_order_relaxed);
    s.decoderStarted.store(0, std::memory_order_relaxed);
    s.queued.store(0, std::memory_order_relaxed);
    s.volume.store(1.0f, std::memory_order_relaxed);
    s.pan.store(0.0f, std::memory_order_relaxed);
    s.leftGain.store(1.0f, std::memory_order_relaxed);
    s.rightGain.store(1.0f, std::memory_order_relaxed);
    s.readStart = s.inputBuffer;
    s.readSize = 0;
    s.remainder = 0;
    s.guardPosition = nullptr;
    mad_stream_init(&s.madStream);
    mad_frame_init(&s.madFrame);
    mad_synth_init(&s.madSynth);
    s.created.store(1, std::memory_order_release);
    return 1;
}

extern "C" KLA_API int32_t KLA_END_MP3STREAM(void) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) == 0) {
        reapDecoder();
        return 1;
    }
    {
        // After this the mixer no longer touches the ring; what is left in it is not played.
        std::lock_guard<std::mutex> hold(klaStreamLock);
        s.created.store(0, std::memory_order_release);
        s.decoding.store(0, std::memory_order_release);
    }
    // The decoder closes the file itself; a stream that never played still holds it.
    if (s.played.load(std::memory_order_acquire) == 0) {
        rtFileClose(s.file);
        s.file = -1;
    }
    reapDecoder();
    return 1;
}

extern "C" KLA_API int32_t KLA_PLAY_MP3STREAM(float volume, float pan) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) != 1) return 0;
    // A stream plays once: playing it again ends it.
    if (s.played.load(std::memory_order_acquire) != 0) {
        KLA_END_MP3STREAM();
        return 0;
    }
    KLA_SET_STREAMVOLUME(volume);
    KLA_SET_STREAMPAN(pan);
    {
        std::lock_guard<std::mutex> hold(klaStreamLock);
        s.ringWritePos = s.ring;
        s.ringPlayPos.store(s.ring, std::memory_order_relaxed);
        s.decoderStarted.store(0, std::memory_order_relaxed);
        // Set here rather than by the thread, so that an end requested at once sticks.
        s.decoding.store(1, std::memory_order_release);
        s.played.store(1, std::memory_order_release);
    }
    if (!rtThreadStart(&s.decoderThread, klaStreamDecoder, nullptr)) {
        std::lock_guard<std::mutex> hold(klaStreamLock);
        s.decoding.store(0, std::memory_order_release);
        s.played.store(0, std::memory_order_release);
        return 0;
    }
    // The thread raises the flag as its first action, also when it ends at once.
    while (s.decoderStarted.load(std::memory_order_acquire) == 0) rtSleepMs(1);
    return 1;
}

void klaStreamShutdown() {
    KLA_END_MP3STREAM();
    freeBuffers();
}
