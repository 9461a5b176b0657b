#include "sound/loaders/mp3_decode.h"

#include <mad.h>
#include <stdlib.h>

#include "sound/cpu/device_kernels.h"
#include "sound/loaders/mp3_encoder_tag.h"
#include "sound/loaders/wav_format.h"
#include "sound/loaders/wav_writer.h"

namespace {

const int32_t kConvertBufferBytes = 18432;

struct Mp3DecodeContext {
    const uint8_t* data;
    int32_t remaining;
    KlaWavWriter writer;
    int32_t haveFormat; // set by the first frame that produced output
    uint32_t sampleRate;
    uint16_t channels;
    int16_t* convertBuffer;
    int32_t skipSamples;    // decoded samples per channel still to drop before the signal
    int64_t decodedSamples; // per channel, every decoded frame counted
    const KlaWaveLimit* limit;
};

enum mad_flow onInput(void* user, struct mad_stream* stream) {
    Mp3DecodeContext* context = static_cast<Mp3DecodeContext*>(user);
    if (context->remaining == 0) return MAD_FLOW_STOP;
    mad_stream_buffer(stream, context->data,
                      static_cast<unsigned long>(context->remaining) + KLA_MP3_GUARD_BYTES);
    context->remaining = 0;
    return MAD_FLOW_CONTINUE;
}

enum mad_flow onOutput(void* user, struct mad_header const*, struct mad_pcm* pcm) {
    Mp3DecodeContext* context = static_cast<Mp3DecodeContext*>(user);
    int32_t length = pcm->length;
    int32_t blockAlign = 2 * context->channels;
    if (length <= 0) return MAD_FLOW_CONTINUE;
    if (length * blockAlign > kConvertBufferBytes) return MAD_FLOW_BREAK;
    if (pcm->channels >= 2) {
        klaDeviceKernels.convertStereoFrame(context->convertBuffer, pcm->samples[0],
                                            pcm->samples[1], length);
    } else {
        klaDeviceKernels.convertMonoFrame(context->convertBuffer, pcm->samples[0], length);
    }
    if (!context->haveFormat) {
        context->haveFormat = 1;
        context->sampleRate = pcm->samplerate;
        klaWavWriterLimit(&context->writer, context->limit, static_cast<int32_t>(pcm->samplerate),
                          context->channels);
    }
    context->decodedSamples += length;
    int32_t skip = context->skipSamples < length ? context->skipSamples : length;
    context->skipSamples -= skip;
    const uint8_t* kept =
        reinterpret_cast<const uint8_t*>(context->convertBuffer) + skip * blockAlign;
    if (!klaWavWriterAppend(&context->writer, kept, (length - skip) * blockAlign))
        return MAD_FLOW_BREAK;
    return MAD_FLOW_CONTINUE;
}

enum mad_flow onError(void*, struct mad_stream* stream, struct mad_frame*) {
    // A tag is passed over whole: sync-like bytes in a large tag (a picture) must not be
    // decoded as frames, which could also set the wrong sample rate.
    if (stream->error == MAD_ERROR_LOSTSYNC) {
        int64_t available = stream->bufend - stream->this_frame;
        int64_t tag = klaId3v2TagLength(stream->this_frame, available);
        if (tag > 0) {
            mad_stream_skip(stream, static_cast<unsigned long>(tag < available ? tag : available));
        }
    }
    // Otherwise libmad skips the bad data by itself and goes on.
    if (MAD_RECOVERABLE(stream->error) || stream->error == MAD_ERROR_BUFLEN)
        return MAD_FLOW_CONTINUE;
    return MAD_FLOW_BREAK;
}

// Pads the end with silence up to `samples` per channel; the decoder may stop short of the
// last encoded samples when the encoder's padding was shorter than the decoder's delay.
int32_t appendSilence(KlaWavWriter* writer, int32_t channels, int32_t samples) {
    static const int16_t kSilence[2 * KLA_MP3_DECODER_DELAY] = {};
    if (samples > KLA_MP3_DECODER_DELAY) samples = KLA_MP3_DECODER_DELAY;
    return samples <= 0 || klaWavWriterAppend(writer, kSilence, samples * 2 * channels);
}

// Drops what the encoder and decoder added after the signal, when the whole stream the tag
// describes was decoded (a cut or damaged file keeps all it has).
int32_t trimEnd(Mp3DecodeContext* context, const KlaMp3EncoderTag* tag) {
    int64_t expected = static_cast<int64_t>(tag->frameCount) * tag->samplesPerFrame;
    if (tag->frameCount > 0 && context->decodedSamples != expected) return 1;
    int64_t trailing = klaMp3TrailingSamples(tag);
    int64_t frameBytes = 2 * context->channels;
    if (trailing < 0) return appendSilence(&context->writer, context->channels, -trailing);
    int64_t drop = trailing * frameBytes;
    if (drop > context->writer.dataBytes) drop = context->writer.dataBytes;
    return klaWavWriterDropLast(&context->writer, drop);
}

} // namespace

int32_t decodeToWav(const uint8_t* data, int32_t size, int32_t deviceChannels, int32_t file,
                    const KlaWaveLimit* limit) {
    if (!data || size <= 0 || deviceChannels < 1 || deviceChannels > 2) return -1;
    // With an encoder tag the info frame is not handed to libmad (it would decode as a frame
    // of silence), and the delays and padding around the signal are cut off.
    KlaMp3EncoderTag tag;
    int32_t tagged = klaMp3FindEncoderTag(data, size, &tag);
    int64_t start = tagged ? tag.audioStart : 0;
    Mp3DecodeContext context;
    context.data = data + start;
    context.remaining = static_cast<int32_t>(size - start);
    context.skipSamples = tagged ? klaMp3LeadingSamples(&tag) : 0;
    context.decodedSamples = 0;
    context.limit = limit;
    context.haveFormat = 0;
    context.sampleRate = 0;
    context.channels = static_cast<uint16_t>(deviceChannels);
    context.convertBuffer = static_cast<int16_t*>(malloc(kConvertBufferBytes));
    if (!context.convertBuffer || !klaWavWriterBegin(&context.writer, file)) {
        free(context.convertBuffer);
        klaWavWriterRelease(&context.writer);
        return -1;
    }

    struct mad_decoder decoder;
    mad_decoder_init(&decoder, &context, onInput, nullptr, nullptr, onOutput, onError, nullptr);
    int32_t result = mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&decoder);
    if (result == 0 && tagged && context.haveFormat && !trimEnd(&context, &tag)) result = -1;

    // Without a single frame the header stays all zero, which the WAV reader rejects.
    uint8_t header[KLA_WAV_HEADER_BYTES] = {};
    if (context.haveFormat) {
        klaBuildWavHeader(header, context.channels, context.sampleRate, 16,
                          static_cast<uint32_t>(context.writer.dataBytes));
    }
    if (!klaWavWriterFinish(&context.writer, header)) result = -1;
    if (context.writer.writeFailed) result = KLA_WRITE_FAILED;
    if (context.writer.tooLong) result = KLA_DECODE_TOO_LONG;
    klaWavWriterRelease(&context.writer);
    free(context.convertBuffer);
    return result;
}
