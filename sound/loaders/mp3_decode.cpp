#include "sound/loaders/mp3_decode.h"

#include <mad.h>
#include <stdlib.h>

#include "sound/cpu/device_kernels.h"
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
    }
    if (!klaWavWriterAppend(&context->writer, context->convertBuffer, length * blockAlign))
        return MAD_FLOW_BREAK;
    return MAD_FLOW_CONTINUE;
}

// Length of an ID3v2 tag starting at `bytes`, or 0 when none starts there.
int64_t id3v2TagLength(const uint8_t* bytes, int64_t available) {
    if (available < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
    if ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return 0;
    int64_t body = (bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    int64_t footer = (bytes[5] & 0x10) ? 10 : 0;
    return 10 + body + footer;
}

enum mad_flow onError(void*, struct mad_stream* stream, struct mad_frame*) {
    // A tag is passed over whole: sync-like bytes in a large tag (a picture) must not be
    // decoded as frames, which could also set the wrong sample rate.
    if (stream->error == MAD_ERROR_LOSTSYNC) {
        int64_t available = stream->bufend - stream->this_frame;
        int64_t tag = id3v2TagLength(stream->this_frame, available);
        if (tag > 0) {
            mad_stream_skip(stream, static_cast<unsigned long>(tag < available ? tag : available));
        }
    }
    // Otherwise libmad skips the bad data by itself and goes on.
    if (MAD_RECOVERABLE(stream->error) || stream->error == MAD_ERROR_BUFLEN)
        return MAD_FLOW_CONTINUE;
    return MAD_FLOW_BREAK;
}

} // namespace

int32_t decodeToWav(const uint8_t* data, int32_t size, int32_t deviceChannels, int32_t file) {
    if (!data || size <= 0 || deviceChannels < 1 || deviceChannels > 2) return -1;
    Mp3DecodeContext context;
    context.data = data;
    context.remaining = size;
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

    // Without a single frame the header stays all zero, which the WAV reader rejects.
    uint8_t header[KLA_WAV_HEADER_BYTES] = {};
    if (context.haveFormat) {
        klaBuildWavHeader(header, context.channels, context.sampleRate, 16,
                          static_cast<uint32_t>(context.writer.dataBytes));
    }
    if (!klaWavWriterFinish(&context.writer, header)) result = -1;
    klaWavWriterRelease(&context.writer);
    free(context.convertBuffer);
    return result;
}
