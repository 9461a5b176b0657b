// The mixer's stream step: takes one device buffer from the ring per output buffer, gives it
// the stream's volume and pan, and retires the stream once the decoder has ended and the ring
// has played out.
#include "sound/stream/stream_mixing.h"
#include "runtime/wake.h"
#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"
#include "sound/plugin.h"
#include "sound/stream/stream_state.h"

namespace {

// Copies one buffer from the play position into the stream buffer with volume and pan.
void takeBuffer(KlaStream& s, uint8_t* from, int32_t bytes) {
    const float volume = s.voice.volume.load(std::memory_order_relaxed);
    if (volume == 0.0f) {
        ZERO(s.streamBuffer, bytes);
        return;
    }
    if (volume != 1.0f) klaDeviceKernels.applyVolume(from, from, volume, bytes);
    // Both gains come from one reading of the pan, so they always form a valid pair.
    const float pan = s.voice.pan.load(std::memory_order_relaxed);
    if (s.channels == 2 && pan != 0.0f && klaDeviceKernels.applyPan) {
        float left, right;
        klaPanGains(pan, &left, &right);
        klaDeviceKernels.applyPan(s.streamBuffer, from, left, right, bytes);
    } else {
        COPY(s.streamBuffer, from, bytes);
    }
}

// A decoder asleep on a full ring refills it once half of it is played (see waitForRoom in
// stream_decoder.cpp for the other side of the handshake). The wake is a system call that
// never blocks, made once per half ring.
void wakeWaitingDecoder(KlaStream& s) {
    if (s.decoderWaiting.load(std::memory_order_seq_cst) == 0) return;
    if (s.decoderWaiting.exchange(0, std::memory_order_acq_rel) == 0) return;
    s.roomSignal.fetch_add(1, std::memory_order_release);
    rtWakeWaiters(&s.roomSignal);
}

thread_local bool mixerThread = false;

} // namespace

bool klaStreamOnMixerThread() {
    return mixerThread;
}

int32_t klaStreamMixStep(const PlugInRecord* record, void** channelBuffer) {
    KlaStream& s = klaStream;
    mixerThread = true;
    if (!record || s.created.load(std::memory_order_acquire) != 1) return 0;
    // Announce the step before looking at `created` again: a caller that cleared `created`
    // either sees the flag and waits for the step to end, or the step sees `created` 0.
    s.mixerInStep.store(1, std::memory_order_seq_cst);
    if (s.created.load(std::memory_order_seq_cst) != 1) {
        s.mixerInStep.store(0, std::memory_order_release);
        return 0;
    }
    KLA_CALLBACK callback = nullptr;
    void* callbackBuffer = nullptr;
    int32_t callbackChannels = 0;
    int32_t streams = 0;
    const int32_t bytes = record->bufferSize;
    const int32_t queued = s.queued.load(std::memory_order_acquire);
    if (queued > 0) streams = 1;
    uint8_t* from = s.ringPlayPos.load(std::memory_order_relaxed);
    // Before the ring is primed the device's first buffers would drain it faster than the
    // decoder fills it, leaving a hole right after the start.
    const bool primed = s.primed.load(std::memory_order_acquire) == 1;
    if (primed && queued >= bytes && bytes == s.bufferSize && from + bytes <= s.ringEnd) {
        takeBuffer(s, from, bytes);
        const int32_t left = s.queued.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
        if (left <= s.refillBytes) wakeWaitingDecoder(s);
        *channelBuffer = s.streamBuffer;
        callback = klaCallbackToRun(&s.voice);
        callbackBuffer = s.streamBuffer;
        callbackChannels = s.channels;
        from += bytes;
        s.ringPlayPos.store(from >= s.ringEnd ? s.ring : from, std::memory_order_release);
    }
    // `decoding` first: once it reads 0, every byte the decoder queued is counted.
    if (s.played.load(std::memory_order_acquire) == 1 &&
        s.decoding.load(std::memory_order_acquire) == 0 &&
        s.queued.load(std::memory_order_acquire) == 0) {
        int32_t expected = 1;
        s.created.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    s.mixerInStep.store(0, std::memory_order_release);
    // After the step: the callback may call the stream functions. The stream buffer stays
    // allocated until KLA_EXIT, which frees it only after this fillBuffer call.
    if (callback) callback(callbackBuffer, callbackChannels, bytes / (2 * callbackChannels));
    return streams;
}
