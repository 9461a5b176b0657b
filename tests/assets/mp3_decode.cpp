/*
 * Reads an MP3 file whole into memory and runs libmad's synchronous decoder over it, turning each
 * decoded frame into 16-bit left and right samples in a DecodedMp3. DecodeRun is the state the
 * callbacks share: input hands over the buffer once, output appends samples and counts frames, and
 * error decides whether decoding goes on.
 */
#include "tests/assets/mp3_decode.h"

#include <mad.h>
#include <stdio.h>

namespace {

struct DecodeRun {
    std::vector<unsigned char> file;
    bool handedOver = false;
    DecodedMp3* out = nullptr;
};

// Adds half of the lowest kept bit to round, clamps to [-1, 1) and shifts to 16 bits, so MAD_F_ONE
// becomes 32767 and -MAD_F_ONE becomes -32768.
int16_t toSample(mad_fixed_t value) {
    value += 1L << (MAD_F_FRACBITS - 16);
    if (value >= MAD_F_ONE) value = MAD_F_ONE - 1;
    if (value < -MAD_F_ONE) value = -MAD_F_ONE;
    return static_cast<int16_t>(value >> (MAD_F_FRACBITS + 1 - 16));
}

mad_flow input(void* data, mad_stream* stream) {
    DecodeRun* run = static_cast<DecodeRun*>(data);
    // On the second call the whole file has been consumed, so the decoder is stopped.
    if (run->handedOver) return MAD_FLOW_STOP;
    run->handedOver = true;
    mad_stream_buffer(stream, run->file.data(), run->file.size());
    return MAD_FLOW_CONTINUE;
}

mad_flow output(void* data, mad_header const*, mad_pcm* pcm) {
    DecodedMp3* out = static_cast<DecodeRun*>(data)->out;
    out->sampleRate = pcm->samplerate;
    out->channels = pcm->channels;
    out->frames++;
    for (unsigned i = 0; i < pcm->length; i++) {
        out->left.push_back(toSample(pcm->samples[0][i]));
        // A mono frame copies channel 0 into right as well.
        out->right.push_back(toSample(pcm->samples[pcm->channels > 1 ? 1 : 0][i]));
    }
    return MAD_FLOW_CONTINUE;
}

mad_flow error(void*, mad_stream* stream, mad_frame*) {
    // Recoverable errors and a short buffer skip on; any other error breaks the run, which makes
    // mad_decoder_run return nonzero.
    if (MAD_RECOVERABLE(stream->error) || stream->error == MAD_ERROR_BUFLEN) {
        return MAD_FLOW_CONTINUE;
    }
    return MAD_FLOW_BREAK;
}

} // namespace

DecodedMp3 decodeMp3File(const std::string& path) {
    DecodedMp3 decoded;
    DecodeRun run;
    run.out = &decoded;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return decoded;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        run.file.insert(run.file.end(), chunk, chunk + got);
    }
    fclose(file);
    if (run.file.empty()) return decoded;

    mad_decoder decoder;
    mad_decoder_init(&decoder, &run, input, nullptr, nullptr, output, error, nullptr);
    const int result = mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&decoder);
    // Needs both a clean run and at least one frame with output.
    decoded.ok = result == 0 && decoded.frames > 0;
    return decoded;
}
