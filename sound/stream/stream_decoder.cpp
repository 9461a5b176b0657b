// The decoder thread: reads the MP3 file in pieces, decodes it frame by frame, converts each
// frame to the device format and rate and appends it to the ring. Every wait is a 1 ms poll
// that also ends as soon as `decoding` is cleared, so ending the stream never hangs.
#include "runtime/file.h"
#include "runtime/sleep.h"
#include "sound/cpu/device_kernels.h"
#include "sound/stream/stream_state.h"

#include <math.h>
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

// Moves the undecoded rest of the input to the front and reads the next piece of the file
// after it. False when nothing more can be read.
bool refillInput() {
    KlaStream& s = klaStream;
    mad_stream& ms = s.madStream;
    if (ms.next_frame) {
        s.remainder = static_cast<int32_t>(ms.bufend - ms.next_frame);
        if (s.remainder > 0) {
            memmove(s.inputBuffer, ms.next_frame, static_cast<size_t>(s.remainder));
            s.readStart = s.inputBuffer + s.remainder;
            s.readSize = KLA_STREAM_READ_BYTES - s.remainder;
        } else {
            s.readStart = s.inputBuffer;
            s.readSize = KLA_STREAM_READ_BYTES;
        }
    } else {
        s.readStart = s.inputBuffer;
        s.readSize = KLA_STREAM_READ_BYTES;
        s.remainder = 0;
    }
    if (s.readSize > s.fileRemaining) s.readSize = static_cast<int32_t>(s.fileRemaining);
    // The file is used up (or a piece without a whole frame fills the buffer).
    if (s.readSize <= 0) return false;
    int64_t got = rtFileReadAt(s.file, s.fileOffset, s.readStart, s.readSize);
    if (got < s.readSize) {
        // The file shrank or cannot be read further: decode what arrived, then stop.
        s.readSize = got > 0 ? static_cast<int32_t>(got) : 0;
        s.fileRemaining = s.readSize;
    }
    s.fileOffset += s.readSize;
    s.fileRemaining -= s.readSize;
    if (s.fileRemaining == 0) {
        // libmad needs these zero bytes after the data to decode the last frame.
        s.guardPosition = s.readStart + s.readSize;
        memset(s.guardPosition, 0, MAD_BUFFER_GUARD);
        s.readSize += MAD_BUFFER_GUARD;
    }
    mad_stream_buffer(&ms, s.inputBuffer, static_cast<unsigned long>(s.remainder + s.readSize));
    ms.error = MAD_ERROR_NONE;
    return true;
}

// Converts the synthesised frame and appends it to the ring; returns the bytes appended. The
// encoder's and decoder's delay at the start and the padding at the end are left out.
int32_t queueFrame() {
    KlaStream& s = klaStream;
    const mad_pcm& pcm = s.madSynth.pcm;
    if (s.created.load(std::memory_order_acquire) == 0 || pcm.length == 0) return 0;
    int32_t first = 0;
    int32_t length = pcm.length;
    if (s.skipSamples > 0) {
        first = s.skipSamples < length ? s.skipSamples : length;
        s.skipSamples -= first;
        length -= first;
    }
    if (s.keepSamples >= 0) {
        if (length > s.keepSamples) length = static_cast<int32_t>(s.keepSamples);
        s.keepSamples -= length;
    }
    if (length == 0) return 0;
    if (pcm.channels >= 2)
        klaDeviceKernels.convertStereoFrame(s.decodeBuffer, pcm.samples[0] + first,
                                            pcm.samples[1] + first, length);
    else
        klaDeviceKernels.convertMonoFrame(s.decodeBuffer, pcm.samples[0] + first, length);
    const int32_t deviceFrameBytes = s.bits / 8 * s.channels;
    int32_t size = deviceFrameBytes * length;
    if (static_cast<int32_t>(pcm.samplerate) == s.rate) {
        s.frameSize = size;
        if (!waitForRoom(size)) return 0;
        // COPYMP3FRAME moves 4-byte words and wraps only on a word boundary.
        const bool words =
            s.ringSize % 4 == 0 && size % 4 == 0 && (s.ringWritePos - s.ring) % 4 == 0;
        if (words) {
            COPYMP3FRAME(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd,
                         s.decodeBuffer, size);
        } else {
            // An odd number of samples on a mono device (an odd frame count, or a frame cut
            // by the delay or padding): words would run 2 bytes past the ring's end or leave
            // the last sample out, so copy sample by sample (speed 1 writes each once).
            klaDeviceKernels.resampleFrame(s.ring, reinterpret_cast<void**>(&s.ringWritePos),
                                           s.ringEnd, s.decodeBuffer, 1.0f, size);
        }
        return size;
    }
    if (pcm.samplerate == 0 || s.rate <= 0) return 0;
    s.resampleSpeed = static_cast<float>(pcm.samplerate) / static_cast<float>(s.rate);
    size = static_cast<int32_t>(lrintf(static_cast<float>(size) * (1.0f / s.resampleSpeed)));
    size -= size % deviceFrameBytes;
    if (size <= 0) return 0;
    s.frameSize = size;
    if (!waitForRoom(size)) return 0;
    klaDeviceKernels.resampleFrame(s.ring, reinterpret_cast<void**>(&s.ringWritePos), s.ringEnd,
                                   s.decodeBuffer, s.resampleSpeed, size);
    return size;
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
    while (stillDecoding() && s.keepSamples != 0) {
        if (!s.madStream.buffer || s.madStream.error == MAD_ERROR_BUFLEN) {
            if (!refillInput()) break;
        }
        if (mad_frame_decode(&s.madFrame, &s.madStream) != 0) {
            // A damaged frame is skipped, a short buffer refilled; anything else ends it.
            if (MAD_RECOVERABLE(s.madStream.error) || s.madStream.error == MAD_ERROR_BUFLEN)
                continue;
            break;
        }
        mad_synth_frame(&s.madSynth, &s.madFrame);
        const int32_t added = queueFrame();
        if (added > 0) addQueued(added);
    }
    padToWholeBuffer();
    markPrimed();
    mad_frame_finish(&s.madFrame);
    mad_stream_finish(&s.madStream);
    rtFileClose(s.file);
    s.file = -1;
    // Last: once this is 0 the mixer may retire the stream and a new one may be created.
    s.decoding.store(0, std::memory_order_release);
}
