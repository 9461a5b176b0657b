// The MP3 source of a stream: reads the file in pieces of at most 8 KiB, decodes it frame by
// frame with libmad's low-level interface and converts each frame to the device's channel
// layout. With an encoder tag the decoder's and encoder's delay at the start and the padding
// at the end are left out, so a pass ends on the last encoded sample and the next pass starts
// on the first: a looped stream has no seam.
#include "sound/cpu/device_kernels.h"
#include "sound/stream/stream_probe.h"
#include "sound/stream/stream_source.h"

#include <mad.h>
#include <stdlib.h>
#include <string.h>

namespace {

enum {
    kReadBytes = 8192,
    kMaxFrameSamples = 1152, // per channel, the longest MP3 frame
};

struct Mp3Source {
    KlaStreamFile* file;
    // Where the signal starts, to go back there for the next pass.
    int64_t signalOffset;
    int32_t signalSkip;
    int64_t signalKeep;
    // The pass being decoded.
    int32_t skipSamples; // decoded samples per channel still to drop before the signal
    int64_t keepSamples; // samples per channel still to hand out, -1 = all
    int64_t fileRemaining;
    mad_stream madStream;
    mad_frame madFrame;
    mad_synth madSynth;
    uint8_t input[kReadBytes + MAD_BUFFER_GUARD];
    int16_t samples[2 * kMaxFrameSamples]; // one frame in the device layout
};

// Moves the undecoded rest of the input to the front and reads the next piece of the file
// after it; libmad needs MAD_BUFFER_GUARD zero bytes after the file's last byte to decode the
// last frame. False when nothing more can be read.
bool refillInput(Mp3Source* m) {
    mad_stream& ms = m->madStream;
    int32_t remainder = ms.next_frame ? static_cast<int32_t>(ms.bufend - ms.next_frame) : 0;
    if (remainder > 0) memmove(m->input, ms.next_frame, static_cast<size_t>(remainder));
    int64_t readSize = kReadBytes - remainder;
    if (readSize > m->fileRemaining) readSize = m->fileRemaining;
    // The file is used up (or a piece without a whole frame fills the buffer).
    if (readSize <= 0) return false;
    const int64_t got = klaStreamFileRead(m->file, m->input + remainder, readSize);
    // A short read (the file shrank or failed): decode what arrived, then stop.
    m->fileRemaining = got < readSize ? 0 : m->fileRemaining - got;
    int64_t size = remainder + got;
    if (m->fileRemaining == 0) {
        memset(m->input + size, 0, MAD_BUFFER_GUARD);
        size += MAD_BUFFER_GUARD;
    }
    mad_stream_buffer(&ms, m->input, static_cast<unsigned long>(size));
    ms.error = MAD_ERROR_NONE;
    return true;
}

void startPass(Mp3Source* m) {
    m->file->offset = m->signalOffset;
    m->fileRemaining = m->file->length - m->signalOffset;
    m->skipSamples = m->signalSkip;
    m->keepSamples = m->signalKeep;
    mad_stream_init(&m->madStream);
    mad_frame_init(&m->madFrame);
    mad_synth_init(&m->madSynth);
}

void finishPass(Mp3Source* m) {
    mad_frame_finish(&m->madFrame);
    mad_stream_finish(&m->madStream);
}

// The synthesised frame without delay and padding, in the device layout; 0 frames when all
// of it is delay or padding.
int32_t convertFrame(Mp3Source* m) {
    const mad_pcm& pcm = m->madSynth.pcm;
    int32_t first = 0;
    int32_t length = pcm.length;
    if (m->skipSamples > 0) {
        first = m->skipSamples < length ? m->skipSamples : length;
        m->skipSamples -= first;
        length -= first;
    }
    if (m->keepSamples >= 0) {
        if (length > m->keepSamples) length = static_cast<int32_t>(m->keepSamples);
        m->keepSamples -= length;
    }
    if (length <= 0) return 0;
    if (pcm.channels >= 2)
        klaDeviceKernels.convertStereoFrame(m->samples, pcm.samples[0] + first,
                                            pcm.samples[1] + first, length);
    else
        klaDeviceKernels.convertMonoFrame(m->samples, pcm.samples[0] + first, length);
    return length;
}

KlaStreamRead next(void* state, KlaStreamBlock* block, int32_t) {
    Mp3Source* m = static_cast<Mp3Source*>(state);
    while (m->keepSamples != 0) {
        if (!m->madStream.buffer || m->madStream.error == MAD_ERROR_BUFLEN) {
            if (!refillInput(m)) break;
        }
        if (mad_frame_decode(&m->madFrame, &m->madStream) != 0) {
            // A damaged frame is skipped, a short buffer refilled; anything else ends it.
            if (MAD_RECOVERABLE(m->madStream.error) || m->madStream.error == MAD_ERROR_BUFLEN)
                continue;
            return KLA_STREAM_READ_FAILED;
        }
        mad_synth_frame(&m->madSynth, &m->madFrame);
        const int32_t frames = convertFrame(m);
        if (frames == 0) continue;
        block->samples = m->samples;
        block->floats = nullptr;
        block->frames = frames;
        block->rate = static_cast<int32_t>(m->madSynth.pcm.samplerate);
        return KLA_STREAM_READ_BLOCK;
    }
    return m->file->readFailed ? KLA_STREAM_READ_FAILED : KLA_STREAM_READ_PASS_END;
}

bool rewind(void* state) {
    Mp3Source* m = static_cast<Mp3Source*>(state);
    finishPass(m);
    startPass(m);
    return true;
}

void close(void* state) {
    Mp3Source* m = static_cast<Mp3Source*>(state);
    finishPass(m);
    free(m);
}

const KlaStreamSourceOps mp3Ops = {next, rewind, close};

} // namespace

bool klaStreamMp3Open(KlaStreamSource* source, KlaStreamFile* file, const KlaStreamStart* start) {
    Mp3Source* m = static_cast<Mp3Source*>(klaStreamSourceState(sizeof(Mp3Source)));
    if (!m) return false;
    m->file = file;
    m->signalOffset = start->offset;
    m->signalSkip = start->leadingSamples;
    m->signalKeep = start->signalSamples;
    startPass(m);
    source->ops = &mp3Ops;
    source->state = m;
    source->rate = start->rate;
    return true;
}
