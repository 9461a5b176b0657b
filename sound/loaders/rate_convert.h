// Sample-rate conversion of loaded sounds and of the stream: libsoxr at its high-quality
// setting (the default), or the old picking rule for programs that need its exact samples.
// Both converters take interleaved frames of one or two channels; libsoxr's give 16-bit
// samples, the picking rule copies 32-bit float frames.
#pragma once
#include <soxr.h>
#include <stddef.h>
#include <stdint.h>

// KLA_RATECONVERTER_PICK (0) or KLA_RATECONVERTER_SOXR (1), as set by KLA_SET_RATECONVERTER.
int32_t klaRateConverter();

// A streaming libsoxr converter (soxr_process, soxr_delete) from inRate to outRate Hz for
// `channels` interleaved channels; null when libsoxr cannot make it (out of memory). Every
// converter in the engine is made here, with these settings:
//
//                here                                          libsoxr's default
//   quality      SOXR_HQ: 20-bit precision, linear phase,      SOXR_HQ
//                pass band to 0.913 of the lower Nyquist
//   input        interleaved 32-bit float (full scale 1.0),    SOXR_FLOAT32_I
//                or 16-bit integers with int16Input
//                (full scale 32768)
//   output       interleaved 16-bit integers                   SOXR_FLOAT32_I
//   scale        `scale`: full scale in times scale becomes    1
//                32768 out (loads 0.5, the stream 1)
//   dither       none: rounded to the nearest integer,         TPDF dither (16-bit output)
//                clamped to 16 bits
//   threads      1                                             1
soxr_t klaSoxrCreate(double inRate, double outRate, int32_t channels, bool int16Input,
                     double scale);

// What became of a run of klaSoxrRun.
enum KlaSoxrRunResult {
    KLA_SOXR_RUN_DONE,    // all input taken, and with null input all output drained
    KLA_SOXR_RUN_STOPPED, // `take` wanted no more (its own reason)
    KLA_SOXR_RUN_FAILED,  // libsoxr failed (out of memory)
};
// Receives each piece of output, `frames` interleaved frames in `samples`; false stops.
typedef bool (*KlaSoxrTake)(void* user, const int16_t* samples, size_t frames);

// The one feed and drain loop of every conversion: hands `frames` input frames of
// `frameBytes` bytes at `in` to the converter (in null: the end of the input, which drains
// the filter's tail) and gives what comes out to `take`, through `out`, room for `outFrames`
// frames, until libsoxr has taken all of the input and holds nothing more that it can give.
KlaSoxrRunResult klaSoxrRun(soxr_t converter, const void* in, size_t frames, size_t frameBytes,
                            int16_t* out, size_t outFrames, KlaSoxrTake take, void* user);

// `count` floats times `scale`, rounded to the nearest integer (ties to even) and clamped to
// 16 bits; NaN becomes -32768.
void klaRoundToSamples(const float* in, int64_t count, float scale, int16_t* out);

// Frames a conversion of `inFrames` frames yields: inFrames x outRate / inRate, rounded to
// the nearest integer (ties to even), as the picking rule has always counted.
int64_t klaConvertedFrames(int64_t inFrames, double inRate, double outRate);

// The old rule on 32-bit float frames into `out` (room for `outFrames` frames, zeroed by the
// caller): going up, output frame i repeats source frame floor(i x inRate / outRate), summed
// step by step; going down, output frame j is the first source frame that falls on it, and
// the last output frame stays silent.
void klaPickConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                    double outRate, float* out, int64_t outFrames);
