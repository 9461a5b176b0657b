#include "sound/loaders/rate_convert.h"

#include <atomic>
#include <math.h>
#include <string.h>

#include "sound/kla.h"

namespace {

std::atomic<int32_t> rateConverter{KLA_RATECONVERTER_SOXR};

void copyFrame(const float* in, int64_t from, int32_t channels, float* out, int64_t to) {
    memcpy(out + to * channels, in + from * channels, sizeof(float) * channels);
}

} // namespace

int32_t KLA_SET_RATECONVERTER(int32_t converter) {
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

soxr_quality_spec_t klaSoxrQuality() {
    return soxr_quality_spec(SOXR_HQ, 0);
}

soxr_io_spec_t klaSoxrIoSpec() {
    return soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
}

soxr_runtime_spec_t klaSoxrRuntime() {
    return soxr_runtime_spec(1);
}

soxr_t klaSoxrCreate(double inRate, double outRate, int32_t channels, const char** error) {
    soxr_error_t failure = nullptr;
    soxr_io_spec_t io = klaSoxrIoSpec();
    soxr_quality_spec_t quality = klaSoxrQuality();
    soxr_runtime_spec_t runtime = klaSoxrRuntime();
    soxr_t converter = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io,
                                   &quality, &runtime);
    if (error) *error = failure;
    if (failure && converter) {
        soxr_delete(converter);
        converter = nullptr;
    }
    return converter;
}

int64_t klaConvertedFrames(int64_t inFrames, double inRate, double outRate) {
    double step = inRate / outRate;
    return static_cast<int64_t>(nearbyint(static_cast<double>(inFrames) * (1.0 / step)));
}

int32_t klaSoxrConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                       double outRate, float* out, int64_t outFrames) {
    // libsoxr's one-shot call drains the filter's tail itself (and fast at any ratio).
    soxr_io_spec_t io = klaSoxrIoSpec();
    soxr_quality_spec_t quality = klaSoxrQuality();
    soxr_runtime_spec_t runtime = klaSoxrRuntime();
    size_t made = 0;
    soxr_error_t error = soxr_oneshot(
        inRate, outRate, static_cast<unsigned>(channels), in, static_cast<size_t>(inFrames),
        nullptr, out, static_cast<size_t>(outFrames), &made, &io, &quality, &runtime);
    if (error) return 0;
    memset(out + made * channels, 0,
           sizeof(float) * channels * (static_cast<size_t>(outFrames) - made));
    return 1;
}

void klaPickConvert(const float* in, int64_t inFrames, int32_t channels, double inRate,
                    double outRate, float* out, int64_t outFrames) {
    double step = inRate / outRate;
    double acc = 0.0;
    int64_t j = 0;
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
