// The mixer's stream step: takes one device buffer from the ring per output buffer, gives it
// the stream's volume and pan, and retires the stream once the decoder has ended and the ring
// has played out.
#include "sound/stream/stream_mixing.h"
#include "runtime/wake.h"
#include "sound/core/engine_state.h"
#include "sound/core/gain_ramp.h"
#include "sound/cpu/device_kernels.h"
#include "sound/cpu/ramp_kernel.h"
#include "sound/kla.h"
#include "sound/plugin.h"
#include "sound/stream/stream_state.h"

namespace {

// Copies one buffer from the play position into the stream buffer with volume and pan. While
// the stream's gains move (ramps on), the copy runs a ramp and then the settled gains.
void takeBuffer(KlaStream& s, uint8_t* from, int32_t bytes, bool ramps, int32_t rampFrames) {
    const float volume = s.voice.volume.load(std::memory_order_relaxed);
    // Both gains come from one reading of the pan, so they always form a valid pair.
    const float pan = s.voice.pan.load(std::memory_order_relaxed);
    float left = 1.0f, right = 1.0f;
    if (s.channels == 2) klaPanGains(pan, &left, &right);
    float gains[2];
    klaVoiceGains(volume, pan, s.channels, gains);
    KlaRampStep step;
    if (klaPlanRamp(&s.voice.ramp, gains[0], gains[1], ramps, rampFrames, &step)) {
        uint8_t* out = reinterpret_cast<uint8_t*>(s.streamBuffer);
        COPY(out, from, bytes);
        int32_t covered = klaRampThenSettle(out, s.channels, bytes, step.from, step.to, step.done,
                                            step.length, volume, left, right, volume == 0.0f);
        klaAdvanceRamp(&s.voice.ramp, step, covered);
        return;
    }
    if (volume == 0.0f) {
        ZERO(s.streamBuffer, bytes);
        return;
    }
    if (volume != 1.0f) klaDeviceKernels.applyVolume(from, from, volume, bytes);
    if (s.channels == 2 && pan != 0.0f && klaDeviceKernels.applyPan)
        klaDeviceKernels.applyPan(s.streamBuffer, from, left, right, bytes);
    else
        COPY(s.streamBuffer, from, bytes);
}

// KLA_END_STREAM fades the stream out on what would have come next: after every buffer
// taken, the ramp's worth of frames that follow it in the ring is kept here (the mixer's own
// memory, so an ended stream's ring is never read again). The next step that finds the stream
// gone fades them out from the gains last heard, and the mixer adds them to its output.
int16_t endFade[kKlaMaxRampFrames * 2];
int32_t endFadeBytes = 0; // what follows the last buffer taken
int32_t endFadeTotal = 0; // faded out, handed to the output from endFadeAt on
int32_t endFadeAt = 0;
int32_t endFadeNow = 0;     // bytes handed to the current output buffer
bool streamSettled = false; // the stream playing has had its first buffer

void keepWhatFollows(const KlaStream& s, const uint8_t* next, int32_t available,
                     int32_t rampFrames) {
    int32_t unit = s.channels == 2 ? 4 : 2;
    int32_t bytes = rampFrames * unit;
    if (bytes > available) bytes = available / unit * unit;
    uint8_t* into = reinterpret_cast<uint8_t*>(endFade);
    int32_t first = static_cast<int32_t>(s.ringEnd - next);
    if (next >= s.ringEnd) {
        next = s.ring;
        first = bytes;
    }
    if (first > bytes) first = bytes;
    for (int32_t i = 0; i < first; ++i) into[i] = next[i];
    for (int32_t i = first; i < bytes; ++i) into[i] = s.ring[i - first];
    endFadeBytes = bytes;
}

void fadeOutEnded(const KlaStream& s, int32_t rampFrames) {
    int32_t unit = s.channels == 2 ? 4 : 2;
    float from[2], to[2] = {0.0f, 0.0f};
    klaRampGainsNow(&s.voice.ramp, from);
    klaRampGains(endFade, s.channels == 2 ? 2 : 1, endFadeBytes / unit, from, to, 0, rampFrames);
    endFadeTotal = endFadeBytes;
    endFadeAt = 0;
    endFadeBytes = 0;
}

// The part of a faded-out end that belongs to this output buffer (device buffers may be
// shorter than the fade).
void handOutEndFade(int32_t bytes) {
    endFadeNow = endFadeTotal - endFadeAt;
    if (endFadeNow > bytes) endFadeNow = bytes;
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
    endFadeAt += endFadeNow; // what the last output buffer took
    endFadeNow = 0;
    if (!record) return 0;
    if (s.created.load(std::memory_order_acquire) != 1) {
        streamSettled = false;
        if (endFadeBytes > 0 && klaEngine.ramps.load(std::memory_order_relaxed) != 0)
            fadeOutEnded(s, klaRampFrames(record->rate));
        endFadeBytes = 0;
        handOutEndFade(record->bufferSize);
        return 0;
    }
    handOutEndFade(record->bufferSize);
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
        const bool ramps = klaEngine.ramps.load(std::memory_order_relaxed) != 0;
        const int32_t rampFrames = klaRampFrames(record->rate);
        // A new stream starts at its gains; a stream's first buffer follows no other.
        if (!streamSettled) s.voice.ramp.fresh.store(1, std::memory_order_relaxed);
        streamSettled = true;
        takeBuffer(s, from, bytes, ramps, rampFrames);
        endFadeBytes = 0;
        if (ramps) keepWhatFollows(s, from + bytes, queued - bytes, rampFrames);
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

int32_t klaStreamEndFade(const int16_t** samples) {
    *samples = endFade + endFadeAt / 2;
    return endFadeNow;
}

void klaStreamDropEndFade() {
    endFadeBytes = 0;
    endFadeTotal = 0;
    endFadeAt = 0;
    endFadeNow = 0;
    streamSettled = false;
}
