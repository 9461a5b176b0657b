// KLA_CREATE_STREAM, KLA_CREATE_MP3STREAM, KLA_PLAY_STREAM, KLA_END_STREAM (and their older
// names) and the stream's part of KLA_EXIT.
//
// The three calls change the stream's life cycle one at a time under the callers' lock, so that
// a decoder thread is always joined before the decoder state is prepared for the next one. A
// caller that finds the lock taken waits a little for the other caller's step, then gives up
// with 0; on the mixer's thread (a callback) it does not wait at all. The mixer never takes
// the lock: callers hand the stream to it by setting `created` and take it back with
// withdrawFromMixer below (the handshake is described in stream_state.h).
#include "runtime/file.h"
#include "runtime/sleep.h"
#include "runtime/wake.h"
#include "sound/core/channel_buffer.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/loaders/convertible_rate.h"
#include "sound/loaders/file_kind.h"
#include "sound/loaders/load_error.h"
#include "sound/stream/stream_mixing.h"
#include "sound/stream/stream_probe.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <atomic>
#include <stdlib.h>

KlaStream klaStream;

namespace {

// The callers' lock: a flag polled every millisecond (callers wait seldom and briefly).
// A caller that leaves while another waits hands the lock over instead of freeing it, and a
// caller that has not waited yet cannot take a handed-over lock, so two threads that call
// in a loop take turns rather than one starving the other.
enum { kLockFree, kLockHeld, kLockHandedOver };
std::atomic<int32_t> lockState{kLockFree};
std::atomic<int32_t> lockWaiters{0};

// Long enough for another caller's create, play or end, which wait only for reading the
// start of a file, for the decoder thread to start or stop, and for priming (below).
constexpr int32_t kLifeCycleWaitMs = 1000;

// How long play waits for the decoder to prime the ring: decoding what the device holds
// takes a few milliseconds, but a slow disk or a stalled decoder must not hold the caller (and
// every caller behind it) for good. The mixer waits for priming all the same.
constexpr int32_t kPrimeWaitMs = 500;

bool takeLock(bool waited) {
    int32_t expected = kLockFree;
    if (lockState.compare_exchange_strong(expected, kLockHeld, std::memory_order_acquire))
        return true;
    expected = kLockHandedOver;
    return waited &&
           lockState.compare_exchange_strong(expected, kLockHeld, std::memory_order_acquire);
}

// Polls for the lock up to waitMs milliseconds (forever when negative).
bool lockWithin(int32_t waitMs) {
    if (takeLock(false)) return true;
    lockWaiters.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    for (int32_t waited = 0; !taken && (waitMs < 0 || waited < waitMs); ++waited) {
        rtSleepMs(1);
        taken = takeLock(true);
    }
    lockWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return taken;
}

bool enterLifeCycle() {
    // A callback on the mixer's thread must not wait.
    if (klaStreamOnMixerThread()) return takeLock(true);
    return lockWithin(kLifeCycleWaitMs);
}

void leaveLifeCycle() {
    const bool someoneWaits = lockWaiters.load(std::memory_order_seq_cst) > 0;
    lockState.store(someoneWaits ? kLockHandedOver : kLockFree, std::memory_order_release);
}

// Takes the stream away from the mixer. Afterwards the mixer reads none of the stream's
// fields until `created` is set again. The wait is for the mixer's stream step only, which
// never blocks; on the mixer's own thread the step is not running.
void withdrawFromMixer() {
    KlaStream& s = klaStream;
    s.created.store(0, std::memory_order_seq_cst);
    while (s.mixerInStep.load(std::memory_order_seq_cst) != 0) rtSleepMs(0);
}

// Stops and joins the decoder (also one left behind by a stream that retired by itself) and
// closes the file if the decoder did not. Afterwards no other thread uses the stream.
void endLocked() {
    KlaStream& s = klaStream;
    withdrawFromMixer();
    s.decoding.store(0, std::memory_order_release);
    // A decoder asleep on a full ring.
    s.roomSignal.fetch_add(1, std::memory_order_release);
    rtWakeWaiters(&s.roomSignal);
    rtThreadJoin(&s.decoderThread);
    klaStreamSourceClose(&s.source);
    if (s.input.file >= 0) rtFileClose(s.input.file);
    s.input.file = -1;
}

void freeBuffers() {
    KlaStream& s = klaStream;
    free(s.decodeBuffer);
    // The mixer may still be mixing the stream buffer of its current call.
    klaRetire(s.streamBuffer);
    klaRetire(s.ring);
    s.decodeBuffer = nullptr;
    s.streamBuffer = nullptr;
    s.ring = nullptr;
    s.ringEnd = nullptr;
    s.allocatedBufferSize = 0;
    s.allocatedDecodeBytes = 0;
}

// Makes the buffers that are missing for the device format, or all of them again when the
// format has changed since they were made. Only called while no stream exists. False with the
// load error set.
bool allocateBuffers(const PlugInRecord* record) {
    KlaStream& s = klaStream;
    const int32_t bits = 16;
    const int32_t bufferSize = record->bufferSize;
    const int32_t decodeBytes = bits / 8 * record->channels * KLA_STREAM_MAX_FRAME_SAMPLES;
    const int32_t deviceBuffers = record->buffers > 2 ? record->buffers : 2;
    const int64_t halfSecondBuffers =
        (static_cast<int64_t>(record->rate) * record->channels * (bits / 8) / 2 + bufferSize - 1) /
        bufferSize;
    const int64_t ringBuffers =
        halfSecondBuffers > deviceBuffers + 1 ? halfSecondBuffers : deviceBuffers + 1;
    if (s.allocatedBufferSize != bufferSize || s.allocatedDecodeBytes != decodeBytes ||
        s.rate != record->rate || s.channels != record->channels ||
        s.deviceBuffers != deviceBuffers)
        freeBuffers();
    if (ringBuffers * bufferSize > INT32_MAX) {
        klaLoadErrorSet("the device's buffers are too large for a stream (its read-ahead would "
                        "pass 2 GiB)");
        return false;
    }
    if (!s.ring)
        s.ring = static_cast<uint8_t*>(
            calloc(static_cast<size_t>(ringBuffers), static_cast<size_t>(bufferSize)));
    if (!s.streamBuffer)
        s.streamBuffer = static_cast<int16_t*>(
            calloc(1, static_cast<size_t>(klaChannelBufferBytes(bufferSize))));
    if (!s.decodeBuffer)
        s.decodeBuffer = static_cast<int16_t*>(calloc(1, static_cast<size_t>(decodeBytes)));
    if (!s.ring || !s.streamBuffer || !s.decodeBuffer) {
        freeBuffers();
        klaLoadErrorSet("out of memory");
        return false;
    }
    if (s.allocatedBufferSize != bufferSize) {
        // The format is written only here, so the lock-free queries that read it see a value
        // that changes only across KLA_EXIT and KLA_INIT.
        s.bufferSize = bufferSize;
        s.rate = record->rate;
        s.channels = record->channels;
        s.bits = bits;
    }
    s.deviceBuffers = deviceBuffers;
    s.ringSize = static_cast<int32_t>(ringBuffers * bufferSize);
    s.primeBytes = deviceBuffers * bufferSize;
    s.refillBytes = static_cast<int32_t>(ringBuffers / 2 * bufferSize);
    s.ringEnd = s.ring + s.ringSize;
    s.allocatedBufferSize = bufferSize;
    s.allocatedDecodeBytes = decodeBytes;
    return true;
}

// Opens the decoder the file's content asks for: Ogg Vorbis through libvorbisfile, WAV,
// AIFF, FLAC and Ogg Opus through libsndfile, else MP3 when a frame decodes near the start.
// Only MP3 for KLA_CREATE_MP3STREAM. Sets the load error when it refuses.
bool openSource(bool anyFormat, int32_t deviceChannels) {
    KlaStream& s = klaStream;
    KlaStreamFile* file = &s.input;
    int32_t kind = KLA_KIND_MP3;
    if (anyFormat) {
        const int64_t headBytes = file->length < KLA_SNIFF_BYTES ? file->length : KLA_SNIFF_BYTES;
        uint8_t* head = static_cast<uint8_t*>(malloc(static_cast<size_t>(headBytes)));
        if (!head) {
            klaLoadErrorSet("out of memory");
            return false;
        }
        const int64_t got = rtFileReadAt(file->file, 0, head, headBytes);
        if (got > 0) kind = klaSniffFileKind(head, got);
        free(head);
        if (got <= 0) {
            klaLoadErrorSet("the file could not be read");
            return false;
        }
    }
    switch (kind) {
    case KLA_KIND_OGG_VORBIS:
        return klaStreamVorbisOpen(&s.source, file, deviceChannels);
    case KLA_KIND_WAV:
    case KLA_KIND_RF64:
    case KLA_KIND_WAVE64:
    case KLA_KIND_AIFF:
    case KLA_KIND_FLAC:
    case KLA_KIND_OGG_OPUS:
        return klaStreamSndfileOpen(&s.source, file, kind, deviceChannels);
    case KLA_KIND_OGG_OTHER:
        klaLoadErrorSet("an Ogg file of a codec that is not read (only Vorbis and Opus are)");
        return false;
    default:
        break;
    }
    KlaStreamStart start;
    if (!klaStreamProbe(file->file, file->length, &start)) {
        klaLoadErrorSetIfEmpty(anyFormat ? "not a sound file"
                                         : "no MP3 frame decodes at the start of the file");
        return false;
    }
    return klaStreamMp3Open(&s.source, file, &start);
}

int32_t createLocked(const PlugInRecord* record, const char* fileName, bool anyFormat) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) != 0) {
        klaLoadErrorSet("a stream exists already (end it first)");
        return 0;
    }
    // A stream that retired by itself left its decoder to be joined, and the mixer may still
    // be finishing the step in which it retired the stream.
    endLocked();

    const int32_t file = rtFileOpenRead(fileName);
    if (file < 0) {
        klaLoadErrorForFile(fileName);
        return 0;
    }
    const int64_t length = rtFileLength(file);
    if (length <= 0) {
        klaLoadErrorSet(length == 0 ? "the file is empty" : "the file could not be read");
        rtFileClose(file);
        return 0;
    }
    if (!allocateBuffers(record)) {
        rtFileClose(file);
        return 0;
    }
    s.input = {file, length, 0, false};
    // A rate out of reach would fail the converter on the decoder thread, where nobody hears
    // of it.
    if (!openSource(anyFormat, record->channels) ||
        !klaCheckConvertibleRate(s.source.rate, record->rate)) {
        klaStreamSourceClose(&s.source);
        rtFileClose(file);
        s.input.file = -1;
        return 0;
    }
    s.ringWritePos = s.ring;
    s.ringPlayPos.store(s.ring, std::memory_order_relaxed);
    s.decoding.store(0, std::memory_order_relaxed);
    s.played.store(0, std::memory_order_relaxed);
    s.decoderStarted.store(0, std::memory_order_relaxed);
    s.primed.store(0, std::memory_order_relaxed);
    s.decoderFailed.store(0, std::memory_order_relaxed);
    s.queued.store(0, std::memory_order_relaxed);
    s.decoderWaiting.store(0, std::memory_order_relaxed);
    s.loops.store(1, std::memory_order_relaxed);
    s.voice.volume.store(1.0f, std::memory_order_relaxed);
    klaStorePan(&s.voice, 0.0f);
    // Hands everything above to the mixer.
    s.created.store(1, std::memory_order_release);
    return 1;
}

int32_t playLocked(float volume, float pan) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) != 1) {
        klaLoadErrorSet("no stream to play (create one first)");
        return 0;
    }
    // A stream plays once: playing it again ends it.
    if (s.played.load(std::memory_order_acquire) != 0) {
        endLocked();
        klaLoadErrorSet("the stream was playing already; it has been ended");
        return 0;
    }
    KLA_SET_STREAMVOLUME(volume);
    KLA_SET_STREAMPAN(pan);
    s.ringWritePos = s.ring;
    s.ringPlayPos.store(s.ring, std::memory_order_relaxed);
    s.decoderStarted.store(0, std::memory_order_relaxed);
    // Set here rather than by the thread, so that an end requested at once sticks.
    s.decoding.store(1, std::memory_order_release);
    s.played.store(1, std::memory_order_release);
    if (!rtThreadStart(&s.decoderThread, klaStreamDecoder, nullptr)) {
        endLocked();
        klaLoadErrorSet("the stream's decoder thread could not be started");
        return 0;
    }
    // The thread raises the flag as its first action, also when it ends at once; then it
    // decodes until the ring holds what the device takes at its start, the file ends or the
    // decoder fails. Play waits for that, but not longer than kPrimeWaitMs.
    while (s.decoderStarted.load(std::memory_order_acquire) == 0) rtSleepMs(1);
    for (int32_t waited = 0;
         waited < kPrimeWaitMs && s.primed.load(std::memory_order_acquire) == 0 &&
         s.decoderFailed.load(std::memory_order_acquire) == 0;
         ++waited)
        rtSleepMs(1);
    if (s.decoderFailed.load(std::memory_order_acquire) != 0) {
        endLocked();
        klaLoadErrorSet("%s", s.decoderFailure);
        return 0;
    }
    return 1;
}

int32_t create(const char* fileName, bool anyFormat) {
    klaLoadErrorClear();
    // KLA_INIT opens only devices of one or two channels with buffers of whole frames, which
    // the stream takes as they are.
    const PlugInRecord* record = klaOpenRecord();
    if (!klaIsInitialised() || !record) {
        klaLoadErrorSet("the engine is not initialised (KLA_INIT first)");
        return 0;
    }
    if (!fileName) {
        klaLoadErrorSet("no file name given");
        return 0;
    }
    if (!enterLifeCycle()) {
        klaLoadErrorSet("another thread is creating, playing or ending the stream");
        return 0;
    }
    const int32_t result = createLocked(record, fileName, anyFormat);
    leaveLifeCycle();
    return result;
}

} // namespace

int32_t KLA_CREATE_MP3STREAM(const char* fileName) {
    return create(fileName, false);
}

int32_t KLA_CREATE_STREAM(const char* fileName) {
    return create(fileName, true);
}

int32_t KLA_PLAY_STREAM(float volume, float pan) {
    klaLoadErrorClear();
    if (klaStream.created.load(std::memory_order_acquire) != 1) {
        klaLoadErrorSet("no stream to play (create one first)");
        return 0;
    }
    if (!enterLifeCycle()) {
        klaLoadErrorSet("another thread is creating, playing or ending the stream");
        return 0;
    }
    const int32_t result = playLocked(volume, pan);
    leaveLifeCycle();
    return result;
}

int32_t KLA_END_STREAM(void) {
    if (!enterLifeCycle()) return 0;
    // After this the mixer no longer touches the ring; what is left in it is not played.
    endLocked();
    leaveLifeCycle();
    return 1;
}

int32_t KLA_PLAY_MP3STREAM(float volume, float pan) {
    return KLA_PLAY_STREAM(volume, pan);
}

int32_t KLA_END_MP3STREAM(void) {
    return KLA_END_STREAM();
}

void klaStreamHoldLifeCycle() {
    lockWithin(-1);
}

void klaStreamReleaseLifeCycle() {
    leaveLifeCycle();
}

void klaStreamShutdown() {
    // KLA_EXIT must not give up: it waits for another caller's step however long it takes.
    if (klaStreamOnMixerThread() ? !takeLock(true) : !lockWithin(-1)) return;
    endLocked();
    freeBuffers();
    leaveLifeCycle();
}
