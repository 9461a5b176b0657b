/*
 * Decodes a vorbisfile stream to a WAV file in rounds. ov_read fills a chunk, the chunk's frames
 * are put into WAV channel order, and the chunk is appended through the writer. When the stream
 * ends, the header is built from the byte count the writer kept and handed to the writer's finish.
 * A writer's failure outranks the decoding result.
 */
#include "sound/loaders/ogg_decode.h"

#include <stdlib.h>
#include <string.h>

#include "sound/loaders/wav_format.h"
#include "sound/loaders/wav_writer.h"

namespace {

// Vorbis orders 3 to 8 channels as L C R ... LFE; a WAV file as L R C LFE ...: the source
// channel for each WAV position.
const int32_t kWavFromVorbis[9][8] = {{0},
                                      {0},
                                      {0, 1},
                                      {0, 2, 1},
                                      {0, 1, 2, 3},
                                      {0, 2, 1, 3, 4},
                                      {0, 2, 1, 5, 3, 4},
                                      {0, 2, 1, 6, 5, 3, 4},
                                      {0, 2, 1, 7, 5, 6, 3, 4}};

// Each frame is copied aside (16 bytes hold 8 channels) and then each WAV position pulls its
// source channel. With 3 channels, Vorbis L C R and row {0,2,1} give L R C.
void reorderToWav(char* bytes, int32_t count, int32_t channels) {
    // Mono, stereo and more than 8 channels are left as decoded; the table has no row past 8.
    if (channels < 3 || channels > 8) return;
    int32_t frameBytes = 2 * channels;
    // A partial frame at the end of the chunk is left untouched.
    for (int32_t at = 0; at + frameBytes <= count; at += frameBytes) {
        char frame[16];
        memcpy(frame, bytes + at, static_cast<size_t>(frameBytes));
        for (int32_t c = 0; c < channels; ++c)
            memcpy(bytes + at + 2 * c, frame + 2 * kWavFromVorbis[channels][c], 2);
    }
}

} // namespace

int32_t klaDecodeOggToWav(OggVorbis_File* vorbis, int32_t channels, int32_t sampleRate,
                          int32_t file, const KlaWaveLimit* limit) {
    if (channels < 1 || channels > 255 || sampleRate < 1) return 0;
    // 8192 bytes per channel: with 2 channels, 16384 bytes, which is 4096 frames.
    int32_t chunkBytes = channels * 8192;
    char* chunk = static_cast<char*>(malloc(static_cast<size_t>(chunkBytes)));
    KlaWavWriter writer;
    // writeFailed is read at the end even when the chunk allocation failed and the writer was
    // never begun.
    writer.writeFailed = 0;
    int32_t ok = chunk != nullptr && klaWavWriterBegin(&writer, file);
    klaWavWriterLimit(&writer, limit, sampleRate, channels);

    // Rounds: fill the chunk (16-bit little-endian signed), then append what was filled.
    int32_t ended = 0;
    while (ok && !ended) {
        int32_t filled = 0;
        while (filled < chunkBytes) {
            int section = 0;
            // The arguments ask for little-endian, 2-byte, signed samples. The call gives back the
            // bytes read, 0 at the end of the stream, or a negative error.
            long got = ov_read(vorbis, chunk + filled, chunkBytes - filled, 0, 2, 1, &section);
            if (got < 0) ok = 0;
            if (got <= 0) {
                ended = 1;
                break;
            }
            filled += static_cast<int32_t>(got);
        }
        // The last round may be short or empty, and it is still appended.
        reorderToWav(chunk, filled, channels);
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
    // KLA_WRITE_FAILED is checked first, because the loader moves the file and decodes again on it
    // alone.
    if (writer.writeFailed) return KLA_WRITE_FAILED;
    if (writer.tooLong) return KLA_DECODE_TOO_LONG;
    return ok;
}
