/*
 * Holds the process-wide choice of rate converter and the routines both converters share.
 * klaSoxrCreate and klaSoxrRun build and drive a libsoxr converter whose 16-bit output goes to a
 * callback. klaRoundToSamples turns scaled floats into 16-bit samples. klaConvertedFrames and
 * klaPickConvert carry out the picking rule on float frames. The setting is atomic, so it can be
 * set and read from different threads.
 */
#include "sound/loaders/rate_convert.h"

#include <atomic>
#include <math.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound/kla.h"

namespace {

std::atomic<int32_t> rateConverter{KLA_RATECONVERTER_SOXR};

void copyFrame(const float* in, int64_t from, int32_t channels, float* out, int64_t to) {
    memcpy(out + to * channels, in + from * channels, sizeof(float) * channels);
}

} // namespace

int32_t KLA_SET_RATECONVERTER(int32_t converter) {
    // Any value at or below KLA_RATECONVERTER_PICK selects picking and every other value selects
    // libsoxr, so an unknown number such as 7 means libsoxr; the call always returns 1.
    rateConverter.store(converter <= KLA_RATECONVERTER_PICK ? KLA_RATECONVERTER_PICK
                                                            : KLA_RATECONVERTER_SOXR);
    return 1;
}

int32_t KLA_GET_RATECONVERTER(int32_t* converter) {
    if (!converter) return 0;
    *converter = rateConverter.load();
    return 1;
}

int32_t klaRateConverter() {
    return rateConverter.load();
}

soxr_t klaSoxrCreate(double inRate, double outRate, int32_t channels, bool int16Input,
                     double scale) {
    soxr_io_spec_t io = soxr_io_spec(int16Input ? SOXR_INT16_I : SOXR_FLOAT32_I, SOXR_INT16_I);
    io.scale = scale;
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t converter = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io,
                                   &quality, &runtime);
    // A converter that comes back together with an error is deleted, so callers get either null or
    // a converter made without error.
    if (error && converter) {
        soxr_delete(converter);
        converter = nullptr;
    }
    return converter;
}

KlaSoxrRunResult klaSoxrRun(soxr_t converter, const void* in, size_t frames, size_t frameBytes,
                            int16_t* out, size_t outFrames, KlaSoxrTake take, void* user) {
    const uint8_t* from = static_cast<const uint8_t*>(in);
    for (;;) {
        size_t used = 0, made = 0;
        if (soxr_process(converter, from, frames, &used, out, outFrames, &made) != nullptr)
            return KLA_SOXR_RUN_FAILED;
        // Only real input advances, by the `used` frames libsoxr took: with 1000 frames offered
        // and 600 used, the next pass offers 400, starting 600 x frameBytes further on.
        if (from) {
            from += used * frameBytes;
            frames -= used;
        }
        if (made > 0 && !take(user, out, made)) return KLA_SOXR_RUN_STOPPED;
        // Input all taken and the output not cut short by the room: nothing is pending. At the
        // end of the input, the tail is drained once nothing more comes.
        if (from ? frames == 0 && made < outFrames : made == 0) return KLA_SOXR_RUN_DONE;
    }
}

void klaRoundToSamples(const float* in, int64_t count, float scale, int16_t* out) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Eight at a time: the conversion rounds to even, the saturating pack clamps, and NaN
    // becomes -32768 as in the plain loop.
    const __m128 factor = _mm_set1_ps(scale);
    for (; i + 8 <= count; i += 8) {
        __m128i low = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), factor));
        __m128i high = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), factor));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < count; ++i) {
        float value = in[i] * scale;
        if (!(value > -32768.0f)) value = -32768.0f; // also catches NaN
        if (value > 32767.0f) value = 32767.0f;
        out[i] = static_cast<int16_t>(lrintf(value));
    }
}

int64_t klaConvertedFrames(int64_t inFrames, double inRate, double outRate) {
    double step = inRate / outRate;
    return static_cast<int64_t>(nearbyint(static_cast<double>(inFrames) * (1.0 / step)));
}

void klaPickConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                    double outRate, float* out, int64_t outFrames) {
    double step = inRate / outRate;
    double acc = 0.0;
    int64_t j = 0;
    // Going up or keeping the length: output frame i copies source frame j, the running sum of
    // step truncated. For 22050 to 44100 Hz the step is 0.5, giving source frames 0, 0, 1, 1, 2,
    // and so on. Once j passes the last source frame the loop stops, and the rest of `out` stays
    // as the caller zeroed it.
    if (inFrames <= outFrames) {
        for (int64_t i = 0; i < outFrames; ++i) {
            copyFrame(in, j, channels, out, i);
            acc += step;
            j = static_cast<int64_t>(acc); // floor: acc is never negative
            if (j >= inFrames) break;
        }
        return;
    }
    double stepOut = 1.0 / step;
    int64_t lastWritten = -1;
    // Going down: source frame i falls on output j = floor of the summed outRate/inRate, and only
    // the first source frame for each j is written. For 44100 to 22050 Hz, sources 0, 2 and 4 go
    // to outputs 0, 1 and 2. Stopping at outFrames - 1 leaves the last output frame unwritten.
    for (int64_t i = 0; i < inFrames; ++i) {
        if (j != lastWritten) {
            copyFrame(in, i, channels, out, j);
            lastWritten = j;
        }
        acc += stepOut;
        j = static_cast<int64_t>(acc);
        if (j >= outFrames - 1) break;
    }
}
