// Converts the samples of a WAV file to the device format: 16-bit, the device's channel count
// and rate, every sample at half of full scale. 8- and 16-bit PCM with one or two channels is
// read here; at the device's rate, or with the picking converter, exactly as it always was.
// Every other WAV (other widths, float, companded, ADPCM, WAVE_FORMAT_EXTENSIBLE, more
// channels, RF64, Wave64) goes to libsndfile (file_decode.h). Failures set the load error.
#pragma once
#include <stdint.h>

// 1 with a calloc'ed buffer (the caller owns it) and its length; 0 when the file is rejected,
// holds less than one whole frame at the device's rate, or the result would not fit a wave
// (2 GiB).
int32_t convertWav(const char* fileName, int32_t deviceRate, int32_t deviceBits,
                   int32_t deviceChannels, void** samples, int32_t* byteLength);
// The same on the WAV file a decoder wrote into `file` (open for reading; the caller keeps it
// open), waves longer than maxWaveBytes failing too. A file with no sample behind its header
// fails with `noSound` as the reason ("no MP3 audio found in the file"); any other failure
// keeps the converter's own reason.
int32_t klaConvertDecodedWav(int32_t file, int32_t deviceRate, int32_t deviceChannels,
                             int64_t maxWaveBytes, const char* noSound, void** samples,
                             int32_t* byteLength);
// The same on a file held in memory; waves longer than maxWaveBytes fail.
int32_t klaConvertWavMemory(const uint8_t* data, int32_t size, int32_t deviceRate,
                            int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                            int32_t* byteLength);
