/*
 * Applies gains to 16-bit samples in place. klaRampGains scales the leading frames along a
 * straight line between two gain pairs. klaRampThenSettle runs that ramp first, then hands the
 * bytes after it to klaApplyVoiceGains, which uses the device kernels, or zeroes them.
 */
#include "sound/cpu/ramp_kernel.h"

#include "sound/cpu/device_kernels.h"
#include "sound/kla_kernels.h"

#include <math.h>

namespace {

// Rounds with nearbyintf under the current rounding mode, then clamps to the int16 range.
int16_t scaled(int16_t sample, float gain) {
    float value = nearbyintf(static_cast<float>(sample) * gain);
    if (value > 32767.0f) return 32767;
    if (value < -32768.0f) return -32768;
    return static_cast<int16_t>(value);
}

} // namespace

int32_t klaRampGains(int16_t* samples, int32_t channels, int32_t frames, const float from[2],
                     const float to[2], int32_t done, int32_t length) {
    int32_t covered = length - done;
    if (covered > frames) covered = frames;
    // When done has reached length, covered is zero or negative and nothing is touched.
    if (covered <= 0) return 0;
    float scale = 1.0f / static_cast<float>(length);
    float leftStep = (to[0] - from[0]) * scale, rightStep = (to[1] - from[1]) * scale;
    for (int32_t i = 0; i < covered; ++i) {
        // Frame i takes step done + i + 1, so the ramp's last frame lands on `to`; for example,
        // length 4 and done 0 give 1/4, 2/4, 3/4 and 4/4 of the way.
        float at = static_cast<float>(done + i + 1);
        if (channels == 2) {
            samples[2 * i] = scaled(samples[2 * i], from[0] + leftStep * at);
            samples[2 * i + 1] = scaled(samples[2 * i + 1], from[1] + rightStep * at);
        } else {
            samples[i] = scaled(samples[i], from[0] + leftStep * at);
        }
    }
    return covered;
}

void klaApplyVoiceGains(uint8_t* buffer, int32_t channels, float volume, float leftGain,
                        float rightGain, int32_t bytes) {
    const KlaDeviceKernelSet& k = klaDeviceKernels;
    // Without applyStereoGains, the volume and pan passes below run separately instead.
    if (channels == 2 && leftGain != 1.0f && rightGain != 1.0f && k.applyStereoGains) {
        k.applyStereoGains(buffer, buffer, volume * leftGain, volume * rightGain, bytes);
        return;
    }
    if (volume != 1.0f) k.applyVolume(buffer, buffer, volume, bytes);
    if (channels == 2 && (leftGain != 1.0f || rightGain != 1.0f) && k.applyPan)
        k.applyPan(buffer, buffer, leftGain, rightGain, bytes);
}

int32_t klaRampThenSettle(uint8_t* buffer, int32_t channels, int32_t bytes, const float from[2],
                          const float to[2], int32_t done, int32_t length, float volume,
                          float leftGain, float rightGain, bool silent) {
    int32_t unit = channels == 2 ? 4 : 2;
    int32_t covered = klaRampGains(reinterpret_cast<int16_t*>(buffer), channels, bytes / unit, from,
                                   to, done, length);
    // Bytes left after the ramp, with 4 bytes per stereo frame and 2 per mono frame.
    int32_t rest = bytes - covered * unit;
    if (rest <= 0) return covered;
    if (silent)
        ZERO(buffer + covered * unit, rest);
    else
        klaApplyVoiceGains(buffer + covered * unit, channels, volume, leftGain, rightGain, rest);
    return covered;
}
