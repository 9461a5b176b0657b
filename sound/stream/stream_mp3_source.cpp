// The MP3 source of a stream: reads the file in pieces of at most 8 KiB, decodes it frame by
// frame with libmad's low-level interface and converts each frame to the device's channel
// layout. With an encoder tag the decoder's and encoder's delay at the start and the padding
// at the end are left out, so a pass ends on the last encoded sample and the next pass starts
// on the first: a looped stream has no seam.
#include "runtime/file.h"
#include "sound/cpu/device_kernels.h"
#include "sound/stream/stream_probe.h"
#include "sound/stream/stream_source.h"
#include "sound/stream/stream_state.h"

#include <string.h>

namespace {

bool readFailed = false; // decoder thread: the file ended before its length said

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
        readFailed = true;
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

void startDecoder() {
    KlaStream& s = klaStream;
    s.fileOffset = s.signalOffset;
    s.fileRemaining = s.fileLength - s.signalOffset;
    s.skipSamples = s.signalSkip;
    s.keepSamples = s.signalKeep;
    s.readStart = s.inputBuffer;
    s.readSize = 0;
    s.remainder = 0;
    s.guardPosition = nullptr;
    readFailed = false;
    mad_stream_init(&s.madStream);
    mad_frame_init(&s.madFrame);
    mad_synth_init(&s.madSynth);
}

void finishDecoder() {
    mad_frame_finish(&klaStream.madFrame);
    mad_stream_finish(&klaStream.madStream);
}

// The synthesised frame without delay and padding, in the device layout; 0 frames when all
// of it is delay or padding.
int32_t convertFrame() {
    KlaStream& s = klaStream;
    const mad_pcm& pcm = s.madSynth.pcm;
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
    if (length <= 0) return 0;
    if (pcm.channels >= 2)
        klaDeviceKernels.convertStereoFrame(s.decodeBuffer, pcm.samples[0] + first,
                                            pcm.samples[1] + first, length);
    else
        klaDeviceKernels.convertMonoFrame(s.decodeBuffer, pcm.samples[0] + first, length);
    return length;
}

} // namespace

void klaStreamMp3Prepare(const KlaStreamStart* start) {
    KlaStream& s = klaStream;
    s.signalOffset = start->offset;
    s.signalSkip = start->leadingSamples;
    s.signalKeep = start->signalSamples;
    startDecoder();
}

KlaStreamRead klaStreamMp3Next(KlaStreamBlock* block, int32_t) {
    KlaStream& s = klaStream;
    while (s.keepSamples != 0) {
        if (!s.madStream.buffer || s.madStream.error == MAD_ERROR_BUFLEN) {
            if (!refillInput()) break;
        }
        if (mad_frame_decode(&s.madFrame, &s.madStream) != 0) {
            // A damaged frame is skipped, a short buffer refilled; anything else ends it.
            if (MAD_RECOVERABLE(s.madStream.error) || s.madStream.error == MAD_ERROR_BUFLEN)
                continue;
            return KLA_STREAM_READ_FAILED;
        }
        mad_synth_frame(&s.madSynth, &s.madFrame);
        const int32_t frames = convertFrame();
        if (frames == 0) continue;
        block->samples = s.decodeBuffer;
        block->frames = frames;
        block->rate = static_cast<int32_t>(s.madSynth.pcm.samplerate);
        return KLA_STREAM_READ_BLOCK;
    }
    return readFailed ? KLA_STREAM_READ_FAILED : KLA_STREAM_READ_PASS_END;
}

bool klaStreamMp3Rewind() {
    finishDecoder();
    startDecoder();
    return true;
}

void klaStreamMp3Close() {
    finishDecoder();
}
