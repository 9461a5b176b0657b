#include "sound/loaders/ogg_decode.h"

#include <stdlib.h>

#include "sound/loaders/wav_format.h"
#include "sound/loaders/wav_writer.h"

int32_t klaDecodeOggToWav(OggVorbis_File* vorbis, int32_t channels, int32_t sampleRate,
                          int32_t file) {
    if (channels < 1 || channels > 255 || sampleRate < 1) return 0;
    int32_t chunkBytes = channels * 8192;
    char* chunk = static_cast<char*>(malloc(static_cast<size_t>(chunkBytes)));
    KlaWavWriter writer;
    writer.writeFailed = 0;
    int32_t ok = chunk != nullptr && klaWavWriterBegin(&writer, file);

    // Rounds: fill the chunk (16-bit little-endian signed), then append what was filled.
    int32_t ended = 0;
    while (ok && !ended) {
        int32_t filled = 0;
        while (filled < chunkBytes) {
            int section = 0;
            long got = ov_read(vorbis, chunk + filled, chunkBytes - filled, 0, 2, 1, &section);
            if (got < 0) ok = 0;
            if (got <= 0) {
                ended = 1;
                break;
            }
            filled += static_cast<int32_t>(got);
        }
        if (!klaWavWriterAppend(&writer, chunk, filled)) ok = 0;
    }

    if (chunk) {
        uint8_t header[KLA_WAV_HEADER_BYTES];
        klaBuildWavHeader(header, static_cast<uint16_t>(channels),
                          static_cast<uint32_t>(sampleRate), 16,
                          static_cast<uint32_t>(writer.dataBytes));
        if (!klaWavWriterFinish(&writer, header)) ok = 0;
        klaWavWriterRelease(&writer);
    }
    free(chunk);
    if (writer.writeFailed) return KLA_WRITE_FAILED;
    return ok;
}
