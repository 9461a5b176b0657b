// The decoder thread: takes the file block by block from its source, converts each block to
// the device rate and appends it to the ring; at the end of a pass it goes back to the start
// of the signal while passes are left, so the seam is crossed here and never on the playback
// thread. Every wait is a 1 ms poll that also ends as soon as `decoding` is cleared, so ending
// the stream never hangs.
#include "runtime/file.h"
#include "runtime/sleep.h"
#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"
#include "sound/loaders/rate_convert.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool stillDecoding() {
    return klaStream.decoding.load(std::memory_order_acquire) == 1;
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

// Waits until bytes more fit into the ring; false when the stream is being ended. A ring
// that has to wait is as full as it gets, so the mixer may start.
bool waitForRoom(int32_t bytes) {
    KlaStream& s = klaStream;
    while (bytes + s.queued.load(std::memory_order_acquire) > s.ringSize) {
        markPrimed();
        if (!stillDecoding()) return false;
        rtSleepMs(1);
    }
    return stillDecoding();
}

// libsoxr's streaming converter, as the loaders convert, made on the decoder thread for the
// file's rate. It runs across the seam of a loop like across any other block, and is drained
// at the end of the stream.
struct StreamConverter {
    soxr_t soxr;
    int32_t inRate;
    float* in;
    float* out;
    int16_t* samples;
    int64_t inCapacity, outCapacity; // frames
};
StreamConverter converter = {nullptr, 0, nullptr, nullptr, nullptr, 0, 0};

void dropConverter() {
    if (converter.soxr) soxr_delete(converter.soxr);
    free(converter.in);
    free(converter.out);
    free(converter.samples);
    converter = {nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
}

// Room for `inFrames` frames in and what they become out.
bool converterRoom(int64_t inFrames, int32_t channels) {
    const int64_t outFrames = klaConvertedFrames(inFrames, converter.inRate, klaStream.rate) + 64;
    if (inFrames > converter.inCapacity) {
        free(converter.in);
        converter.in = static_cast<float*>(malloc(sizeof(float) * inFrames * channels));
        converter.inCapacity = converter.in ? inFrames : 0;
    }
    if (outFrames > converter.outCapacity) {
        free(converter.out);
        free(converter.samples);
        converter.out = static_cast<float*>(malloc(sizeof(float) * outFrames * channels));
        converter.samples = static_cast<int16_t*>(malloc(sizeof(int16_t) * outFrames * channels));
        converter.outCapacity = converter.out && converter.samples ? outFrames : 0;
    }
    return converter.inCapacity >= inFrames && converter.outCapacity >= outFrames;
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

int16_t toSample(float x) {
    const float v = rintf(x * 32768.0f);
    return static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v);
}

// Feeds `frames` frames (none: drain the converter) through libsoxr into the ring.
bool convertIntoRing(const int16_t* samples, int64_t frames) {
    KlaStream& s = klaStream;
    const int32_t channels = s.channels;
    const int64_t room = frames > 0 ? frames : static_cast<int64_t>(KLA_STREAM_BLOCK_FRAMES);
    if (!converterRoom(room, channels)) return false;
    for (int64_t i = 0; i < frames * channels; ++i) converter.in[i] = samples[i] / 32768.0f;
    int64_t fed = 0;
    for (;;) {
        size_t used = 0, made = 0;
        const bool draining = frames == 0;
        if (soxr_process(converter.soxr, draining ? nullptr : converter.in + fed * channels,
                         static_cast<size_t>(frames - fed), &used, converter.out,
                         static_cast<size_t>(converter.outCapacity), &made) != nullptr)
            return false;
        fed += static_cast<int64_t>(used);
        for (size_t i = 0; i < made * channels; ++i)
            converter.samples[i] = toSample(converter.out[i]);
        if (!writeToRing(reinterpret_cast<const uint8_t*>(converter.samples),
                         static_cast<int64_t>(made) * channels * 2))
            return false;
        if (draining ? made == 0
                     : fed >= frames && made < static_cast<size_t>(converter.outCapacity))
            return true;
    }
}

// Appends one block, converted to the device rate, to the ring; returns the bytes appended
// and not yet counted as queued.
int32_t queueBlock(const KlaStreamBlock& block, int32_t rateConverter) {
    KlaStream& s = klaStream;
    if (s.created.load(std::memory_order_acquire) == 0 || block.frames <= 0) return 0;
    void* from = const_cast<int16_t*>(block.samples);
    const int32_t deviceFrameBytes = s.bits / 8 * s.channels;
    int32_t size = deviceFrameBytes * block.frames;
    if (block.rate == s.rate) {
        s.frameSize = size;
        if (!waitForRoom(size)) return 0;
        // COPYMP3FRAME moves 4-byte words and wraps only on a word boundary.
        const bool words =
            s.ringSize % 4 == 0 && size % 4 == 0 && (s.ringWritePos - s.ring) % 4 == 0;
        if (words) {
            COPYMP3FRAME(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd, from, size);
        } else {
            // An odd number of samples on a mono device (an odd frame count, or a frame cut
            // by the delay or padding): words would run 2 bytes past the ring's end or leave
            // the last sample out, so copy sample by sample (speed 1 writes each once).
            klaDeviceKernels.resampleFrame(s.ring, reinterpret_cast<void**>(&s.ringWritePos),
                                           s.ringEnd, from, 1.0f, size);
        }
        return size;
    }
    if (block.rate <= 0 || s.rate <= 0) return 0;
    if (rateConverter == KLA_RATECONVERTER_SOXR) {
        if (!converter.soxr || converter.inRate != block.rate) {
            // A new rate in the middle of a file (MP3 may change it): what the old one holds
            // is played first.
            if (converter.soxr) convertIntoRing(nullptr, 0);
            dropConverter();
            converter.soxr = klaSoxrCreate(block.rate, s.rate, s.channels, nullptr);
            converter.inRate = block.rate;
            if (!converter.soxr) return 0;
        }
        convertIntoRing(block.samples, block.frames);
        return 0;
    }
    s.resampleSpeed = static_cast<float>(block.rate) / static_cast<float>(s.rate);
    size = static_cast<int32_t>(lrintf(static_cast<float>(size) * (1.0f / s.resampleSpeed)));
    size -= size % deviceFrameBytes;
    if (size <= 0) return 0;
    s.frameSize = size;
    if (!waitForRoom(size)) return 0;
    klaDeviceKernels.resampleFrame(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd,
                                   from, s.resampleSpeed, size);
    return size;
}

// Frames a block may have so that, converted, it fits into one device buffer (an MP3 frame
// is always taken whole).
int32_t blockFrameLimit() {
    KlaStream& s = klaStream;
    const int32_t deviceFrames = s.bufferSize / (s.bits / 8 * s.channels);
    int64_t frames = deviceFrames;
    if (s.sourceRate > 0 && s.rate > 0)
        frames = static_cast<int64_t>(deviceFrames) * s.sourceRate / s.rate;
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
    return klaStreamRewind();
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
        KlaStreamBlock block;
        const KlaStreamRead read = klaStreamNextBlock(&block, maxFrames);
        if (read == KLA_STREAM_READ_BLOCK) {
            passHadSamples = true;
            const int32_t added = queueBlock(block, rateConverter);
            if (added > 0) addQueued(added);
            continue;
        }
        if (read == KLA_STREAM_READ_FAILED || !startNextPass(passHadSamples)) break;
        passHadSamples = false;
    }
    if (converter.soxr && stillDecoding()) convertIntoRing(nullptr, 0);
    dropConverter();
    padToWholeBuffer();
    markPrimed();
    klaStreamCloseSource();
    rtFileClose(s.file);
    s.file = -1;
    // Last: once this is 0 the mixer may retire the stream and a new one may be created.
    s.decoding.store(0, std::memory_order_release);
}
