/*
 * Fills the canonical 44-byte PCM header: the RIFF, WAVE, fmt and data tags, and the little-endian
 * sizes, written byte by byte so that the host's byte order does not matter.
 */
#include <string.h>

#include "sound/loaders/wav_format.h"

namespace {

void putU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void putU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

void klaBuildWavHeader(uint8_t header[KLA_WAV_HEADER_BYTES], uint16_t channels, uint32_t sampleRate,
                       uint16_t bitsPerSample, uint32_t dataSize) {
    // 16-bit stereo gives 2 * 2 = 4 bytes per frame; at 44100 Hz the byte rate below is 176400.
    uint16_t blockAlign = static_cast<uint16_t>(bitsPerSample / 8 * channels);
    memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow plus
    // the samples.
    putU32(header + 4, 36 + dataSize);
    memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, channels);
    putU32(header + 24, sampleRate);
    putU32(header + 28, sampleRate * blockAlign);
    putU16(header + 32, blockAlign);
    putU16(header + 34, bitsPerSample);
    memcpy(header + 36, "data", 4);
    putU32(header + 40, dataSize);
}
