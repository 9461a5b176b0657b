// Sample-rate conversion of loaded sounds: libsoxr at its high-quality setting (the default),
// or the old picking rule for programs that need its exact samples. Both work on interleaved
// 32-bit float frames; the stream converts with the same libsoxr settings.
#pragma once
#include <soxr.h>
#include <stdint.h>

// KLA_RATECONVERTER_PICK (0) or KLA_RATECONVERTER_SOXR (1), as set by KLA_SET_RATECONVERTER.
int32_t klaRateConverter();

// libsoxr's settings for every conversion in the engine: high quality, 32-bit float
// interleaved in and out, one thread.
soxr_quality_spec_t klaSoxrQuality();
soxr_io_spec_t klaSoxrIoSpec();
soxr_runtime_spec_t klaSoxrRuntime();
// A streaming converter with those settings (soxr_process, soxr_delete); null with *error set
// to libsoxr's text when it cannot be made.
soxr_t klaSoxrCreate(double inRate, double outRate, int32_t channels, const char** error);

// The same converter with 16-bit interleaved samples out: full scale 1.0 (or 32768 for 16-bit
// in) times `scale` becomes 32768, rounded to the nearest integer without dither and clamped.
// In as floats, or as 16-bit samples with int16Input. Null when it cannot be made.
soxr_t klaSoxrCreate16(double inRate, double outRate, int32_t channels, bool int16Input,
                       double scale);

// `count` floats times `scale`, rounded to the nearest integer (ties to even) and clamped to
// 16 bits; NaN becomes -32768.
void klaRoundToSamples(const float* in, int64_t count, float scale, int16_t* out);

// Frames a conversion of `inFrames` frames yields: inFrames x outRate / inRate, rounded to
// the nearest integer (ties to even), as the picking rule has always counted.
int64_t klaConvertedFrames(int64_t inFrames, double inRate, double outRate);

// Converts the whole block `in` with libsoxr into `out`, which has room for exactly `outFrames`
// frames (from klaConvertedFrames); the output is aligned with the input (libsoxr takes its
// filter's delay out) and, where the filter's tail runs short, ends with silence. 1 on
// success, 0 when libsoxr fails (out of memory).
int32_t klaSoxrConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                       double outRate, float* out, int64_t outFrames);

// The old rule into `out` (room for `outFrames` frames, zeroed by the caller): going up,
// output frame i repeats source frame floor(i x inRate / outRate), summed step by step; going
// down, output frame j is the first source frame that falls on it, and the last output frame
// stays silent.
void klaPickConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                    double outRate, float* out, int64_t outFrames);
