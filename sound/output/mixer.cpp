// fillBuffer: one output buffer from the stream and every playing sound.
//
// Threads: this runs on the plug-in's thread and takes no lock. Table chunks never move, so
// records stay addressable while the tables grow. Blocks the API takes out of the tables are
// freed only after the call in progress has left (deferred_free.h). A record's play range is
// read through its sequence counter (tables.h), so a range the API is rewriting is never
// mixed half old, half new. The mixer writes a sound's position and loop count back only if
// the API has not changed them meanwhile, so a stop or a move by the API is never lost.
#include "sound/output/mixer.h"

#include "sound/core/deferred_free.h"
#include "sound/core/engine_state.h"
#include "sound/core/spatial_settings.h"
#include "sound/core/tables.h"
#include "sound/cpu/device_kernels.h"
#include "sound/cpu/ramp_kernel.h"
#include "sound/dsp/dsp_roles.h"
#include "sound/stream/stream_mixing.h"

namespace {

// The stream and up to 256 sounds (maxChannels stops the visit before the list is full).
constexpr int32_t kMaxListEntries = 257;

bool plays(KlaSound* sound) {
    return sound->waveStart.load(std::memory_order_acquire) &&
           sound->channelBuffer.load(std::memory_order_relaxed) && klaLoops(sound) > 0 &&
           sound->paused.load(std::memory_order_relaxed) == 0;
}

// Bytes of one device frame: 16-bit samples in one or two channels, the only formats the plug-in
// host opens. The playback kernels step a frame at a time, and callbacks are told frames.
int32_t frameBytes(int32_t channels) {
    return channels == 1 ? 2 : 4;
}

uintptr_t address(const uint8_t* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// What a playback kernel is given: the loop range and the position on whole units counted
// from the wave's start, so that every unit it reads lies inside the wave. (A wave whose
// length is not a whole number of frames would otherwise let a backward wrap land on half a
// frame before the end.) A position outside the range starts it again (forward) or plays
// its last unit (backward). False when the record cannot be played safely.
struct KernelRange {
    uint8_t *start, *position, *end;
};

uint8_t* onUnit(const KlaRangeSnapshot& range, uint8_t* pointer, int32_t unit) {
    return range.waveStart + (address(pointer) - address(range.waveStart)) / unit * unit;
}

bool kernelRange(const KlaRangeSnapshot& range, bool backward, int32_t unit, int32_t bytes,
                 KernelRange* kernel) {
    if (range.channelBufferBytes < bytes || address(range.waveStart) % unit != 0 ||
        address(range.loopStart) < address(range.waveStart) ||
        address(range.loopEnd) < address(range.loopStart) ||
        address(range.loopEnd) > address(range.waveEnd))
        return false;
    kernel->start = onUnit(range, range.loopStart, unit);
    kernel->end = onUnit(range, range.loopEnd, unit);
    if (address(kernel->end) <= address(kernel->start)) return false;
    uint8_t* position = range.playPosition;
    if (address(position) < address(range.waveStart) || address(position) >= address(kernel->end))
        position = backward ? kernel->end - unit : kernel->start;
    kernel->position = onUnit(range, position, unit);
    return true;
}

// The resampler for a sound at a speed other than ±1: its own, or the engine's.
int32_t resamplerOf(const KlaSound* sound, float speed) {
    if (speed == 1.0f || speed == -1.0f) return KLA_RESAMPLER_STEP;
    int32_t mode = sound->resampler.load(std::memory_order_relaxed);
    return mode >= 0 ? mode : klaEngine.resampler.load(std::memory_order_relaxed);
}

// Where between two frames the resampler left the sound; a fresh start (no fraction, no pass
// behind) when the API has moved or restarted it since, or another mode advanced it.
KlaResampleCursor resumeCursor(const KlaSound* sound, const KlaRangeSnapshot& range) {
    KlaResampleCursor cursor{0, 0};
    if (sound->resampledAt.load(std::memory_order_relaxed) == range.playPosition &&
        sound->resampledSequence.load(std::memory_order_relaxed) == range.sequence) {
        cursor.fraction = sound->resampleFraction.load(std::memory_order_relaxed);
        cursor.passesBehind = sound->resamplePassesBehind.load(std::memory_order_relaxed);
    }
    return cursor;
}

void keepCursor(KlaSound* sound, const KlaRangeSnapshot& range, uint8_t* position,
                const KlaResampleCursor& cursor) {
    sound->resampleFraction.store(cursor.fraction, std::memory_order_relaxed);
    sound->resamplePassesBehind.store(cursor.passesBehind, std::memory_order_relaxed);
    sound->resampledSequence.store(range.sequence, std::memory_order_relaxed);
    sound->resampledAt.store(position, std::memory_order_relaxed);
}

// Advances one sound by a buffer from position, into its channel buffer unless muted. Returns
// the loop count left.
int32_t advanceSound(KlaSound* sound, const KlaRangeSnapshot& range, const KernelRange& kernel,
                     uint64_t loopState, float speed, bool muted, int32_t bytes) {
    int32_t loops = klaLoopsOf(loopState);
    void* start = kernel.start;
    void* end = kernel.end;
    void* cursor = kernel.position;
    int32_t left = loops;
    const KlaDeviceKernelSet& k = klaDeviceKernels;
    int32_t mode = resamplerOf(sound, speed);
    KlaResampleCursor between{0, 0};
    if (mode != KLA_RESAMPLER_STEP) {
        between = resumeCursor(sound, range);
        k.resample(mode, muted ? nullptr : range.channelBuffer, start, &cursor, end, &left,
                   &between, speed, bytes);
    } else if (!muted) {
        void* out = range.channelBuffer;
        if (speed == 1.0f)
            k.play(out, start, &cursor, end, &left, bytes);
        else if (speed > 0.0f)
            k.playAtSpeed(out, start, &cursor, end, &left, speed, bytes);
        else
            k.playBackward(out, start, &cursor, end, &left, speed, bytes);
    } else {
        if (speed == 1.0f)
            k.skip(start, &cursor, end, &left, bytes);
        else if (speed > 0.0f)
            k.skipAtSpeed(start, &cursor, end, &left, speed, bytes);
        else
            k.skipBackward(start, &cursor, end, &left, speed, bytes);
    }
    // A sound that has run out leaves the kernel's cursor past its end (or, backwards, before
    // its start), up to a buffer's worth of steps outside the wave; callers read positions
    // back, so it is kept on the range's edge.
    if (address(static_cast<uint8_t*>(cursor)) < address(kernel.start)) cursor = kernel.start;
    if (address(static_cast<uint8_t*>(cursor)) > address(kernel.end)) cursor = kernel.end;
    // Written back only where the API has not stored a new value in the meantime.
    uint8_t* expectedPosition = range.playPosition;
    if (sound->playPosition.compare_exchange_strong(expectedPosition, static_cast<uint8_t*>(cursor),
                                                    std::memory_order_acq_rel) &&
        mode != KLA_RESAMPLER_STEP)
        keepCursor(sound, range, static_cast<uint8_t*>(cursor), between);
    uint64_t advanced = (loopState & ~uint64_t{0xFFFFFFFF}) | static_cast<uint32_t>(left);
    sound->loopState.compare_exchange_strong(loopState, advanced, std::memory_order_acq_rel);
    return left;
}

// The samples that follow where a sound stopped being played, for its fade-out: read on from
// where the last fade buffer ended (or, at the first one, from the sound's position), with the
// passes it had left, without moving the sound. False when nothing can be read.
bool renderFade(KlaSound* sound, const KlaRangeSnapshot& range, const KernelRange& kernel,
                int32_t loops, float speed, int32_t bytes) {
    uint8_t* position = kernel.position;
    int32_t left = loops > 0 ? loops : sound->heardLoops.load(std::memory_order_relaxed);
    if (sound->fading.load(std::memory_order_relaxed) != 0) {
        position = sound->fadePosition.load(std::memory_order_relaxed);
        left = sound->fadeLoops.load(std::memory_order_relaxed);
        // A range moved meanwhile: read on from the sound's position instead.
        if (address(position) < address(kernel.start) || address(position) >= address(kernel.end))
            position = kernel.position;
    }
    if (left < 1) {
        ZERO(range.channelBuffer, bytes);
        return true;
    }
    void* cursor = position;
    const KlaDeviceKernelSet& k = klaDeviceKernels;
    int32_t mode = resamplerOf(sound, speed);
    if (mode != KLA_RESAMPLER_STEP) {
        // The first fade buffer goes on from between the frames where playing stopped.
        KlaResampleCursor between{0, 0};
        if (position == kernel.position) between = resumeCursor(sound, range);
        k.resample(mode, range.channelBuffer, kernel.start, &cursor, kernel.end, &left, &between,
                   speed, bytes);
    } else if (speed == 1.0f)
        k.play(range.channelBuffer, kernel.start, &cursor, kernel.end, &left, bytes);
    else if (speed > 0.0f)
        k.playAtSpeed(range.channelBuffer, kernel.start, &cursor, kernel.end, &left, speed, bytes);
    else
        k.playBackward(range.channelBuffer, kernel.start, &cursor, kernel.end, &left, speed, bytes);
    uint8_t* next = static_cast<uint8_t*>(cursor);
    if (address(next) < address(kernel.start) || address(next) >= address(kernel.end)) left = 0;
    sound->fadePosition.store(next, std::memory_order_relaxed);
    sound->fadeLoops.store(left, std::memory_order_relaxed);
    sound->fading.store(1, std::memory_order_relaxed);
    return true;
}

// A voice's gains for one buffer: the volume, then a gain for each channel. An unpositioned
// voice's pair comes from its pan, so one of them is exactly 1 (as the pan kernel takes them);
// on mono the pair is (1, 1).
struct VoiceShape {
    float volume, left, right;
};

// An unpositioned voice: the volume and the pan's gains. Both gains come from one reading of
// the pan: a pan moved meanwhile gives one pair or the other, never one gain of each.
VoiceShape plainShape(float volume, float pan, int32_t channels) {
    VoiceShape shape = {volume, 1.0f, 1.0f};
    if (channels == 2 && pan != 0.0f) klaPanGains(pan, &shape.left, &shape.right);
    return shape;
}

// A positioned voice: the distance and direction gains, then its own pan and volume (the
// kernels then scale each channel in one pass).
VoiceShape placedShape(const VoiceShape& plain, const KlaSpatialEffect& effect, int32_t channels) {
    if (channels != 2) return VoiceShape{plain.volume * effect.distanceGain, 1.0f, 1.0f};
    return VoiceShape{plain.volume, effect.distanceGain * effect.left * plain.left,
                      effect.distanceGain * effect.right * plain.right};
}

// The shape as the kernels work it out (the exact arithmetic without ramps).
void applyGains(uint8_t* buffer, int32_t channels, const VoiceShape& shape, int32_t bytes) {
    klaApplyVoiceGains(buffer, channels, shape.volume, shape.left, shape.right, bytes);
}

// Runs the ramp over the buffer; past its end, the buffer gets the settled gains exactly as
// without ramps (silence for a voice that is not heard).
void rampBuffer(KlaGainRamp* ramp, const KlaRampStep& step, uint8_t* buffer, int32_t channels,
                const VoiceShape& shape, bool silent, int32_t bytes) {
    int32_t covered = klaRampThenSettle(buffer, channels, bytes, step.from, step.to, step.done,
                                        step.length, shape.volume, shape.left, shape.right, silent);
    klaAdvanceRamp(ramp, step, covered);
}

// A finished sound without a handle gives its record back (keeping its channel buffer); one
// that is still fading out keeps it until the fade has ended.
void freeIfFinished(KlaSound* sound, uint8_t* waveStart) {
    if (!waveStart || sound->hasHandle.load(std::memory_order_acquire) != 0 ||
        klaLoops(sound) >= 1 || klaRampRunning(&sound->voice.ramp))
        return;
    sound->waveStart.compare_exchange_strong(waveStart, nullptr, std::memory_order_acq_rel);
}

struct MixPass {
    void** list;
    int32_t entries;
    int32_t channels;
    int32_t bytes;
    int32_t rampFrames;
    bool ramps;
    KlaListenerView listener; // read once per buffer
};

// One sound's buffer: advanced (or, fading out, read ahead) and shaped into its channel
// buffer, which joins the list while the sound is heard.
void mixSound(KlaSound* sound, const KlaRangeSnapshot& range, MixPass* pass) {
    int32_t unit = frameBytes(pass->channels); // the kernels' unit
    uint64_t loopState = sound->loopState.load(std::memory_order_acquire);
    int32_t loops = klaLoopsOf(loopState);
    bool live = range.waveStart && range.channelBuffer && loops > 0 &&
                sound->paused.load(std::memory_order_acquire) == 0;
    bool muted = sound->muted.load(std::memory_order_relaxed) != 0;
    KlaVoice& voice = sound->voice;
    // A sound started but not played yet (created paused, or stopped) has nothing to fade:
    // its first buffer starts at its gains, also after an unpause.
    if (!live && voice.ramp.fresh.load(std::memory_order_relaxed) != 0) {
        klaSettleRamp(&voice.ramp, 0.0f, 0.0f);
        return;
    }
    float volume = voice.volume.load(std::memory_order_relaxed);
    float pan = voice.pan.load(std::memory_order_relaxed);
    float speed = sound->speed.load(std::memory_order_relaxed);
    VoiceShape shape = plainShape(volume, pan, pass->channels);
    KlaPlacementView placement;
    klaReadPlacement(&sound->placement, &placement);
    if (placement.positioned != 0) {
        KlaSpatialEffect effect;
        klaSpatialEffect(pass->listener, placement, pass->channels, &effect);
        shape = placedShape(shape, effect, pass->channels);
        if (effect.doppler != 1.0f) speed = klaClampSpeed(speed * effect.doppler);
    }
    float gains[2] = {0.0f, 0.0f};
    if (live && !muted) {
        gains[0] = shape.volume * shape.left;
        gains[1] = shape.volume * shape.right;
    }
    KlaRampStep step;
    bool ramping =
        klaPlanRamp(&voice.ramp, gains[0], gains[1], pass->ramps, pass->rampFrames, &step);
    if (!live && !ramping) return;
    KernelRange kernel;
    if (!range.waveStart || !range.channelBuffer ||
        !kernelRange(range, !(speed > 0.0f), unit, pass->bytes, &kernel)) {
        klaSettleRamp(&voice.ramp, gains[0], gains[1]); // nothing left to fade
        return;
    }
    if (!ramping) { // the path without a ramp running
        int32_t left = advanceSound(sound, range, kernel, loopState, speed, muted, pass->bytes);
        sound->heardLoops.store(left, std::memory_order_relaxed);
        sound->fading.store(0, std::memory_order_relaxed);
        if (muted) return;
        pass->list[pass->entries++] = range.channelBuffer;
        applyGains(range.channelBuffer, pass->channels, shape, pass->bytes);
        if (KLA_CALLBACK callback = klaCallbackToRun(&voice))
            callback(range.channelBuffer, pass->channels, pass->bytes / unit);
        return;
    }
    int32_t left = 0;
    if (live) { // a muted sound is played while it fades out or in
        left = advanceSound(sound, range, kernel, loopState, speed, false, pass->bytes);
        sound->heardLoops.store(left, std::memory_order_relaxed);
        sound->fading.store(0, std::memory_order_relaxed);
    } else {
        renderFade(sound, range, kernel, loops, speed, pass->bytes);
    }
    rampBuffer(&voice.ramp, step, range.channelBuffer, pass->channels, shape, !(live && !muted),
               pass->bytes);
    // A sound that played out in this buffer ended with its last sample: nothing to fade.
    if (live && left < 1) klaSettleRamp(&voice.ramp, 0.0f, 0.0f);
    pass->list[pass->entries++] = range.channelBuffer;
    if (!live || muted) return;
    if (KLA_CALLBACK callback = klaCallbackToRun(&voice))
        callback(range.channelBuffer, pass->channels, pass->bytes / unit);
}

// The sounds that play, and whether any other one is still heard (fading out).
int32_t countPlayingSounds(int32_t soundCount, bool* fading) {
    *fading = false;
    if (klaWaveCount() < 1 || soundCount < 1) return 0;
    int32_t playing = 0;
    for (int32_t i = 0; i < soundCount; ++i) {
        KlaSound* sound = klaSoundAt(i);
        if (plays(sound))
            ++playing;
        else if (!*fading && klaRampAudible(&sound->voice.ramp))
            *fading = true;
    }
    return playing;
}

int32_t mixSounds(void** list, int32_t entries, const PlugInRecord* record) {
    int32_t soundCount = klaSoundCount();
    bool fading = false;
    int32_t playing = countPlayingSounds(soundCount, &fading);
    klaEngine.playingSounds.store(playing, std::memory_order_relaxed);
    if (playing <= 0 && !fading) return entries;
    int32_t limit = klaEngine.maxChannels.load(std::memory_order_relaxed);
    MixPass pass;
    pass.list = list;
    pass.entries = entries;
    pass.channels = record->channels;
    pass.bytes = record->bufferSize;
    pass.rampFrames = klaRampFrames(record->rate);
    pass.ramps = klaEngine.ramps.load(std::memory_order_relaxed) != 0;
    klaReadListener(&pass.listener);

    for (int32_t i = 0; i < soundCount; ++i) {
        KlaSound* sound = klaSoundAt(i);
        KlaRangeSnapshot range;
        if (klaReadRange(sound, &range)) {
            mixSound(sound, range, &pass);
            freeIfFinished(sound, range.waveStart);
        }
        if (pass.entries >= limit) break;
    }
    return pass.entries;
}

// The master volume's own ramp (the mixer's alone). The first buffer takes the volume as it
// is.
KlaGainRamp masterRamp;
bool masterRampStarted = false;
bool previousOutputSilent = true;

// `silent`: nothing was mixed into the last output or this one, so a change is taken at once
// (a ramp over silence is not heard, and a sound starting now starts at the new volume).
void applyMasterVolume(const PlugInRecord* record, void* output, int32_t bytes, bool silent) {
    float volume = klaEngine.masterVolume.load(std::memory_order_relaxed);
    if (!masterRampStarted || silent) {
        masterRamp.fresh.store(1, std::memory_order_relaxed);
        masterRampStarted = true;
    }
    KlaRampStep step;
    bool ramps = klaEngine.ramps.load(std::memory_order_relaxed) != 0;
    if (klaPlanRamp(&masterRamp, volume, volume, ramps, klaRampFrames(record->rate), &step)) {
        int32_t channels = record->channels == 2 ? 2 : 1;
        int32_t unit = frameBytes(channels);
        int32_t covered = klaRampGains(static_cast<int16_t*>(output), channels, bytes / unit,
                                       step.from, step.to, step.done, step.length);
        klaAdvanceRamp(&masterRamp, step, covered);
        int32_t rest = bytes - covered * unit;
        if (rest > 0 && volume != 1.0f)
            klaDeviceKernels.applyVolume(static_cast<uint8_t*>(output) + covered * unit,
                                         static_cast<uint8_t*>(output) + covered * unit, volume,
                                         rest);
        return;
    }
    if (volume != 1.0f) klaDeviceKernels.applyVolume(output, output, volume, bytes);
}

} // namespace

void klaMixChannels(void* output, void* const* list, int32_t n, int32_t nBytes) {
    if (n < 2) return;
    klaDeviceKernels.mix(output, list[0], list[1], nBytes);
    for (int32_t i = 2; i < n; ++i) klaDeviceKernels.mix(output, output, list[i], nBytes);
}

void klaFillBuffer(PlugInRecord* record) {
    if (!record || !record->buffer || record->bufferSize < 4 || !klaDeviceKernels.mix) return;
    klaMixerEnter();
    int32_t bytes = record->bufferSize;
    int32_t channels = record->channels;
    void* output = record->buffer;
    klaEngine.playedBytes.fetch_add(bytes, std::memory_order_relaxed);

    void* list[kMaxListEntries];
    int32_t entries = 0;
    void* streamBuffer = nullptr;
    int32_t streams = klaStreamMixStep(record, &streamBuffer);
    if (streamBuffer) list[entries++] = streamBuffer;
    klaEngine.playingStreams.store(streams, std::memory_order_relaxed);

    entries = mixSounds(list, entries, record);

    if (entries == 0)
        ZERO(output, bytes);
    else if (entries == 1)
        COPY(output, list[0], bytes);
    else
        klaMixChannels(output, list, entries, bytes);
    const int16_t* endFade = nullptr;
    int32_t endFadeBytes = klaStreamEndFade(&endFade);
    if (endFadeBytes > 0) {
        if (endFadeBytes > bytes) endFadeBytes = bytes;
        klaDeviceKernels.mix(output, output, const_cast<int16_t*>(endFade), endFadeBytes);
    }

    // Nothing is heard before this buffer or in it: a new master volume is taken at once.
    bool silent = entries == 0 && endFadeBytes <= 0;
    applyMasterVolume(record, output, bytes, silent || previousOutputSilent);
    previousOutputSilent = silent;
    klaRunMasterFilters(output, bytes);
    KLA_CALLBACK callback = klaEngine.masterCallback.load(std::memory_order_acquire);
    if (callback && klaEngine.masterCallbackEnabled.load(std::memory_order_acquire) == 1)
        callback(output, channels, bytes / frameBytes(channels));
    klaMixerLeave();
}
