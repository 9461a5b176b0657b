#include "sound/loaders/float_wave.h"

#include <math.h>
#include <stdlib.h>

#include "sound/kla.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/rate_convert.h"

namespace {

// Full scale +-1.0 becomes +-16384: the half scale the 16-bit reader gives (32767 -> 16384).
const float kHalfScale = 16384.0f;

void roundToSamples(const float* in, int64_t count, int16_t* out) {
    for (int64_t i = 0; i < count; ++i) {
        float value = in[i] * kHalfScale;
        if (!(value > -32768.0f)) value = -32768.0f; // also catches NaN
        if (value > 32767.0f) value = 32767.0f;
        out[i] = static_cast<int16_t>(lrintf(value));
    }
}

} // namespace

int64_t klaMaxSourceFrames(int32_t rate, int32_t deviceRate, int32_t deviceChannels) {
    double outFrames = static_cast<double>(INT32_MAX) / (2.0 * deviceChannels);
    return static_cast<int64_t>(outFrames * rate / deviceRate);
}

int32_t klaFloatToWave(const float* frames, int64_t frameCount, int32_t rate, int32_t deviceRate,
                       int32_t deviceChannels, void** samples, int32_t* byteLength) {
    int64_t outFrames =
        rate == deviceRate ? frameCount : klaConvertedFrames(frameCount, rate, deviceRate);
    int64_t length = outFrames * 2 * deviceChannels;
    if (outFrames < 1) {
        klaLoadErrorSet("the sound is shorter than one sample frame at the device's rate");
        return 0;
    }
    if (length > INT32_MAX) {
        klaLoadErrorSet("the sound is too long for a wave (2 GiB at the device's format)");
        return 0;
    }
    int16_t* out = static_cast<int16_t*>(calloc(static_cast<size_t>(length), 1));
    if (!out) {
        klaLoadErrorSet("out of memory");
        return 0;
    }
    int64_t count = outFrames * deviceChannels;
    if (rate == deviceRate) {
        roundToSamples(frames, count, out);
    } else {
        float* converted = static_cast<float*>(calloc(static_cast<size_t>(count), sizeof(float)));
        int32_t ok = converted != nullptr;
        if (ok && klaRateConverter() == KLA_RATECONVERTER_PICK) {
            klaPickConvert(frames, frameCount, deviceChannels, rate, deviceRate, converted,
                           outFrames);
        } else if (ok) {
            ok = klaSoxrConvert(frames, frameCount, deviceChannels, rate, deviceRate, converted,
                                outFrames);
        }
        if (ok) roundToSamples(converted, count, out);
        free(converted);
        if (!ok) {
            klaLoadErrorSet("out of memory");
            free(out);
            return 0;
        }
    }
    *samples = out;
    *byteLength = static_cast<int32_t>(length);
    return 1;
}
