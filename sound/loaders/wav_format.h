// The WAV format record the reader yields, and the canonical 44-byte header the decoders write.
#pragma once
#include <stdint.h>

#define KLA_WAV_HEADER_BYTES 44

struct KlaWavFormat {
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate; // read, not used
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    int32_t dataSize;  // as the header claims it; may exceed what the file holds
    int64_t dataStart; // file offset of the first sample byte
    int64_t fileSize;
};

struct KlaBufferedReader;

// Reads the RIFF/WAVE PCM header of a file. 1 and the record on success, 0 when rejected.
int32_t parseWavHeader(const char* fileName, KlaWavFormat* format);
// The same on a file already open in `reader`.
int32_t klaParseWavReader(KlaBufferedReader* reader, KlaWavFormat* format);

// Fills the canonical PCM header for dataSize bytes of samples.
void klaBuildWavHeader(uint8_t header[KLA_WAV_HEADER_BYTES], uint16_t channels, uint32_t sampleRate,
                       uint16_t bitsPerSample, uint32_t dataSize);
