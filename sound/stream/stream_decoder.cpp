// The decoder thread: takes the file block by block from its source, converts each block to
// the device rate and appends it to the ring; at the end of a pass it goes back to the start
// of the signal while passes are left, so the seam is crossed here and never on the playback
// thread. A full ring puts it to sleep until the mixer has taken half of it (or the stream is
// ended), so it decodes in bursts and wakes up seldom.
#include "runtime/file.h"
#include "runtime/wake.h"
#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"
#include "sound/loaders/convertible_rate.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/rate_convert.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool stillDecoding() {
    return klaStream.decoding.load(std::memory_order_acquire) == 1;
}

// Stops the decoder for a failure of its own: the play call reports the reason, and what is
// queued still plays. Always false, for the callers' returns.
bool failDecoding(const char* reason) {
    KlaStream& s = klaStream;
    snprintf(s.decoderFailure, sizeof s.decoderFailure, "%s", reason);
    s.decoderFailed.store(1, std::memory_order_release);
    return false;
}

// Lets the mixer start taking from the ring.
void markPrimed() {
    klaStream.primed.store(1, std::memory_order_release);
}

// Adds bytes written to the ring to the count the mixer takes from; the ring is primed once
// it holds what the device takes at its start.
void addQueued(int32_t bytes) {
    KlaStream& s = klaStream;
    if (s.queued.fetch_add(bytes, std::memory_order_release) + bytes >= s.primeBytes) markPrimed();
}

// The longest sleep on a full ring: the mixer or the end of the stream wake the decoder, so
// this only bounds a wake-up that went astray.
constexpr int32_t kRoomWaitLimitMs = 100;

// Waits until bytes more fit into the ring; false when the stream is being ended. A ring
// that has to wait is as full as it gets, so the mixer may start.
bool waitForRoom(int32_t bytes) {
    KlaStream& s = klaStream;
    while (bytes + s.queued.load(std::memory_order_acquire) > s.ringSize) {
        markPrimed();
        if (!stillDecoding()) return false;
        // Announce the sleep before looking at the ring again: a mixer that takes the ring
        // down afterwards sees the flag and counts the signal up, so the sleep does not start
        // or ends at once.
        const int32_t signal = s.roomSignal.load(std::memory_order_acquire);
        s.decoderWaiting.store(1, std::memory_order_seq_cst);
        if (bytes + s.queued.load(std::memory_order_seq_cst) > s.ringSize && stillDecoding())
            rtWaitWhileEqual(&s.roomSignal, signal, kRoomWaitLimitMs);
    }
    s.decoderWaiting.store(0, std::memory_order_relaxed);
    return stillDecoding();
}

// libsoxr's streaming converter, as the loaders convert but at full scale and straight to
// 16-bit samples, made on the decoder thread for the file's rate and the kind of samples its
// blocks bring. It runs across the seam of a loop like across any other block, and is
// drained at the end of the stream.
struct StreamConverter {
    soxr_t soxr;
    int32_t inRate;
    bool floatInput;
    int16_t* samples;    // what comes out, before it goes to the ring
    int64_t outCapacity; // frames
};
StreamConverter converter = {nullptr, 0, false, nullptr, 0};

void dropConverter() {
    if (converter.soxr) soxr_delete(converter.soxr);
    free(converter.samples);
    converter = {nullptr, 0, false, nullptr, 0};
}

// Copies bytes into the ring at the write position, a buffer at most at a time, each once
// there is room, wrapping at the ring's end; counts them as queued. False when ended.
bool writeToRing(const uint8_t* from, int64_t bytes) {
    KlaStream& s = klaStream;
    while (bytes > 0) {
        const int32_t piece = static_cast<int32_t>(bytes < s.bufferSize ? bytes : s.bufferSize);
        if (!waitForRoom(piece)) return false;
        int32_t done = 0;
        while (done < piece) {
            int32_t part = static_cast<int32_t>(s.ringEnd - s.ringWritePos);
            if (part > piece - done) part = piece - done;
            memcpy(s.ringWritePos, from + done, static_cast<size_t>(part));
            s.ringWritePos += part;
            if (s.ringWritePos >= s.ringEnd) s.ringWritePos = s.ring;
            done += part;
        }
        addQueued(piece);
        from += piece;
        bytes -= piece;
    }
    return true;
}

// Takes a piece of converter output into the ring; false when the stream is being ended.
bool intoRing(void*, const int16_t* samples, size_t frames) {
    return writeToRing(reinterpret_cast<const uint8_t*>(samples),
                       static_cast<int64_t>(frames) * klaStream.channels * 2);
}

// Feeds a block (none: drain the converter) through libsoxr into the ring, a buffer's worth
// of output at a time. False when the stream is being ended or the converter failed.
bool convertIntoRing(const KlaStreamBlock* block) {
    KlaStream& s = klaStream;
    const int32_t channels = s.channels;
    if (!converter.samples) {
        converter.outCapacity = s.bufferSize / (2 * channels);
        converter.samples = static_cast<int16_t*>(malloc(static_cast<size_t>(s.bufferSize)));
        if (!converter.samples) return failDecoding("out of memory");
    }
    const void* in = nullptr;
    int64_t frames = 0;
    if (block) {
        in = block->floats ? static_cast<const void*>(block->floats) : block->samples;
        frames = block->frames;
    }
    const size_t frameBytes = (converter.floatInput ? sizeof(float) : sizeof(int16_t)) * channels;
    switch (klaSoxrRun(converter.soxr, in, static_cast<size_t>(frames), frameBytes,
                       converter.samples, static_cast<size_t>(converter.outCapacity), intoRing,
                       nullptr)) {
    case KLA_SOXR_RUN_DONE:
        return true;
    case KLA_SOXR_RUN_FAILED:
        return failDecoding("the rate converter failed (out of memory)");
    default:
        return false;
    }
}

// Appends one block, converted to the device rate, to the ring. False when the stream is
// being ended or the block cannot be converted.
bool queueBlock(KlaStreamBlock block, int32_t rateConverter) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) == 0) return false;
    if (block.frames <= 0) return true;
    // Only an MP3 file changes its rate in the middle; creating the stream checked the first.
    if (!klaCheckConvertibleRate(block.rate, s.rate)) return failDecoding(klaLoadErrorText());
    if (block.rate != s.rate && rateConverter == KLA_RATECONVERTER_SOXR) {
        const bool floatInput = block.floats != nullptr;
        if (!converter.soxr || converter.inRate != block.rate ||
            converter.floatInput != floatInput) {
            // A new rate in the middle of a file (MP3 may change it): what the old one holds
            // is played first.
            if (converter.soxr && !convertIntoRing(nullptr)) return false;
            if (converter.soxr) soxr_delete(converter.soxr);
            converter.soxr = klaSoxrCreate(block.rate, s.rate, s.channels, !floatInput, 1.0);
            converter.inRate = block.rate;
            converter.floatInput = floatInput;
            if (!converter.soxr) return failDecoding("the rate converter failed (out of memory)");
        }
        return convertIntoRing(&block);
    }
    if (block.floats) {
        // At the device's rate, or for the picking rule: 16-bit samples at full scale.
        klaRoundToSamples(block.floats, static_cast<int64_t>(block.frames) * s.channels, 32768.0f,
                          s.decodeBuffer);
        block.samples = s.decodeBuffer;
    }
    const int32_t deviceFrameBytes = s.bits / 8 * s.channels;
    int32_t size = deviceFrameBytes * block.frames;
    if (block.rate == s.rate)
        return writeToRing(reinterpret_cast<const uint8_t*>(block.samples), size);
    s.resampleSpeed = static_cast<float>(block.rate) / static_cast<float>(s.rate);
    size = static_cast<int32_t>(lrintf(static_cast<float>(size) * (1.0f / s.resampleSpeed)));
    size -= size % deviceFrameBytes;
    if (size <= 0) return true;
    if (!waitForRoom(size)) return false;
    // The picking rule, frame by frame as the engine always resampled.
    void* from = const_cast<int16_t*>(block.samples);
    klaDeviceKernels.resampleFrame(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd,
                                   from, s.resampleSpeed, size);
    addQueued(size);
    return true;
}

// Frames a block may have so that, converted, it fits into one device buffer (an MP3 frame
// is always taken whole).
int32_t blockFrameLimit() {
    KlaStream& s = klaStream;
    const int32_t deviceFrames = s.bufferSize / (s.bits / 8 * s.channels);
    int64_t frames = deviceFrames;
    if (s.source.rate > 0 && s.rate > 0)
        frames = static_cast<int64_t>(deviceFrames) * s.source.rate / s.rate;
    if (frames > KLA_STREAM_BLOCK_FRAMES) frames = KLA_STREAM_BLOCK_FRAMES;
    return frames < 1 ? 1 : static_cast<int32_t>(frames);
}

// At the end of a pass: counts it off and goes back to the start when passes are left.
// A pass that yielded nothing ends the stream, so an empty file never loops in place.
bool startNextPass(bool passHadSamples) {
    KlaStream& s = klaStream;
    int32_t loops = s.loops.load(std::memory_order_acquire);
    for (;;) {
        if (loops <= 1 || !passHadSamples) return false;
        if (loops == INT32_MAX) break; // forever
        if (s.loops.compare_exchange_weak(loops, loops - 1, std::memory_order_acq_rel)) break;
    }
    return s.source.ops->rewind(s.source.state);
}

// Silence up to a whole buffer, so that the mixer can take the last one.
void padToWholeBuffer() {
    KlaStream& s = klaStream;
    const int32_t queued = s.queued.load(std::memory_order_acquire);
    if (queued <= 0 || queued % s.bufferSize == 0) return;
    const int32_t pad = s.bufferSize - queued % s.bufferSize;
    if (!waitForRoom(pad)) return;
    ZEROBUFFER(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd, pad);
    addQueued(pad);
}

} // namespace

void klaStreamDecoder(void*) {
    KlaStream& s = klaStream;
    s.decoderStarted.store(1, std::memory_order_release);
    const int32_t maxFrames = blockFrameLimit();
    const int32_t rateConverter = klaRateConverter();
    bool passHadSamples = false;
    while (stillDecoding() && s.loops.load(std::memory_order_acquire) != 0) {
        KlaStreamBlock block = {};
        const KlaStreamRead read = s.source.ops->next(s.source.state, &block, maxFrames);
        if (read == KLA_STREAM_READ_BLOCK) {
            passHadSamples = true;
            if (!queueBlock(block, rateConverter)) break;
            continue;
        }
        if (read == KLA_STREAM_READ_FAILED || !startNextPass(passHadSamples)) break;
        passHadSamples = false;
    }
    if (converter.soxr && stillDecoding() && s.decoderFailed.load(std::memory_order_relaxed) == 0)
        convertIntoRing(nullptr);
    dropConverter();
    padToWholeBuffer();
    markPrimed();
    klaStreamSourceClose(&s.source);
    rtFileClose(s.input.file);
    s.input.file = -1;
    // Last: once this is 0 the mixer may retire the stream and a new one may be created.
    s.decoding.store(0, std::memory_order_release);
}
