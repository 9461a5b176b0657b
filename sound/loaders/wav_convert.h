// Converts the samples of a PCM WAV file to the device format: 16-bit, the device's channel
// count and rate, every sample at half of full scale.
#pragma once
#include <stdint.h>

// 1 with a calloc'ed buffer (the caller owns it) and its length; 0 when the file is rejected,
// holds less than one whole frame, or the result would not fit a wave (2 GiB).
int32_t convertWav(const char* fileName, int32_t deviceRate, int32_t deviceBits,
                   int32_t deviceChannels, void** samples, int32_t* byteLength);
// The same on a file already open for reading (the caller keeps it open).
int32_t klaConvertWavFile(int32_t file, int32_t deviceRate, int32_t deviceBits,
                          int32_t deviceChannels, void** samples, int32_t* byteLength);
