// Decoding any listed sound file held in memory into device-format samples, by what its
// content says it is. Engine-free: KLA_LOAD_FILE and KLA_LOAD_WAVFILE store the result.
#pragma once
#include <stdint.h>

// `data` holds the whole file (size bytes) followed by KLA_MP3_GUARD_BYTES zero bytes. 1 with
// a calloc'ed buffer of 16-bit frames in the device's channel count and rate at half of full
// scale, and its length; 0 with the load error set. A wave of more than maxWaveBytes bytes
// (at most INT32_MAX) fails with "too long" before it is made, whatever the format. MP3 and Ogg
// Vorbis are first decoded at their own rate into a WAV file in memory; that decoding stops as
// soon as it holds more than such a wave can come from, so the limit also bounds the memory a
// short file that decodes to hours can take. An Ogg file with several streams gives its first
// Vorbis or Opus stream.
int32_t klaDecodeFile(const uint8_t* data, int32_t size, int32_t deviceRate, int32_t deviceChannels,
                      int64_t maxWaveBytes, void** samples, int32_t* byteLength);

// The same for the WAV family only (RIFF/WAVE, RF64, Wave64) in any encoding the loaders list
// except the 8/16-bit PCM that the PCM reader handles itself (it does not look at those).
int32_t klaDecodeWavFamily(const uint8_t* data, int32_t size, int32_t deviceRate,
                           int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                           int32_t* byteLength);
