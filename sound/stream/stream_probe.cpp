#include "sound/stream/stream_probe.h"

#include "runtime/file.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/mp3_encoder_tag.h"

#include <mad.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Enough for several frames of any bit rate, and for some junk before the first one.
constexpr int64_t kProbeBytes = 32768;

// The length of the ID3v2 tag at the file's start, 0 if none.
int64_t id3v2Size(int32_t file, int64_t length) {
    uint8_t header[10];
    if (length < 10 || rtFileReadAt(file, 0, header, 10) != 10) return 0;
    return klaId3v2TagLength(header, 10);
}

} // namespace

bool klaStreamProbe(int32_t file, int64_t length, KlaStreamStart* start) {
    int64_t offset = id3v2Size(file, length);
    if (offset >= length) offset = 0; // a tag that claims the whole file is not believed
    int64_t size = length - offset;
    if (size > kProbeBytes) size = kProbeBytes;
    uint8_t* data = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size) + MAD_BUFFER_GUARD));
    if (!data) {
        klaLoadErrorSet("out of memory");
        return false;
    }
    bool decodable = false;
    start->rate = 0;
    if (rtFileReadAt(file, offset, data, size) != size) {
        klaLoadErrorSet("the file could not be read");
    } else {
        mad_stream stream;
        mad_frame frame;
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        // The guard is only added when the whole file fits, as the decoder does at its end.
        mad_stream_buffer(
            &stream, data,
            static_cast<unsigned long>(size + (size == length - offset ? MAD_BUFFER_GUARD : 0)));
        for (;;) {
            if (mad_frame_decode(&frame, &stream) == 0) {
                decodable = true;
                start->rate = static_cast<int32_t>(frame.header.samplerate);
                break;
            }
            if (!MAD_RECOVERABLE(stream.error)) break;
        }
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }
    start->offset = offset;
    start->leadingSamples = 0;
    start->signalSamples = -1;
    KlaMp3EncoderTag tag;
    if (decodable && klaMp3FindEncoderTag(data, size, &tag) == 1) {
        // Decoding starts after the info frame (it would decode as a frame of silence); the
        // encoder's and the decoder's delay are dropped, and the padding when the tag says
        // how long the audio is.
        start->offset = offset + tag.audioStart;
        start->leadingSamples = klaMp3LeadingSamples(&tag);
        const int64_t signal = static_cast<int64_t>(tag.frameCount) * tag.samplesPerFrame -
                               start->leadingSamples - klaMp3TrailingSamples(&tag);
        if (tag.frameCount > 0 && signal > 0) start->signalSamples = signal;
    }
    free(data);
    return decodable;
}
