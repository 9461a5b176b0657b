/*
 * Works out distance attenuation, the equal-power pan law and the doppler ratio as pure functions
 * of their arguments. klaDistanceGain first clamps the distance for the clamped models. It then
 * dispatches to one helper per formula and limits the result to 0 ... 1. Each helper returns 1
 * where its formula has no usable value. klaDopplerRatio settles speeds at or above the speed of
 * sound before it divides.
 */
#include "sound/core/spatial_math.h"

#include "sound/kla.h"

#include <math.h>

namespace {

float clampTo(float value, float low, float high) {
    return value < low ? low : value > high ? high : value;
}

float inverseGain(float distance, float reference, float rolloff) {
    // The negated test also catches a reference that is not a number. Example: reference 1,
    // rolloff 1, distance 3 gives 1 / (1 + 2) = 0.333.
    if (!(reference > 0.0f)) return 1.0f;
    float divisor = reference + rolloff * (distance - reference);
    return divisor > 0.0f ? reference / divisor : 1.0f;
}

float linearGain(float distance, float reference, float maximum, float rolloff) {
    // Example: reference 1, maximum 11, rolloff 1, distance 6 gives 1 − 5 / 10 = 0.5. Under the
    // unclamped model, distances past the maximum fall to 0.
    if (maximum == reference) return 1.0f;
    float gain = 1.0f - rolloff * (distance - reference) / (maximum - reference);
    return gain > 0.0f ? gain : 0.0f;
}

float exponentGain(float distance, float reference, float rolloff) {
    // Example: distance 4, reference 2, rolloff 1 gives 2^−1 = 0.5. A rolloff of 0 gives 1 at
    // every distance.
    if (!(distance > 0.0f) || !(reference > 0.0f)) return 1.0f;
    return powf(distance / reference, -rolloff);
}

} // namespace

float klaDistanceGain(int32_t model, float distance, float reference, float maximum,
                      float rolloff) {
    bool clamped = model == KLA_DISTANCE_INVERSE_CLAMPED || model == KLA_DISTANCE_LINEAR_CLAMPED ||
                   model == KLA_DISTANCE_EXPONENT_CLAMPED;
    if (clamped) {
        // A maximum below the reference returns 1 before any formula runs, so the clamped model
        // then attenuates nothing.
        if (maximum < reference) return 1.0f;
        distance = clampTo(distance, reference, maximum);
    }
    float gain = 1.0f;
    switch (model) {
    case KLA_DISTANCE_INVERSE:
    case KLA_DISTANCE_INVERSE_CLAMPED:
        gain = inverseGain(distance, reference, rolloff);
        break;
    case KLA_DISTANCE_LINEAR:
    case KLA_DISTANCE_LINEAR_CLAMPED:
        gain = linearGain(distance, reference, maximum, rolloff);
        break;
    case KLA_DISTANCE_EXPONENT:
    case KLA_DISTANCE_EXPONENT_CLAMPED:
        gain = exponentGain(distance, reference, rolloff);
        break;
    default:
        break;
    }
    // The negated test sends a gain that is not a number to 0. The upper clamp covers an inverse
    // or exponent gain above 1 at distances inside the reference.
    if (!(gain >= 0.0f)) return 0.0f; // also not a number
    return gain > 1.0f ? 1.0f : gain;
}

void klaEqualPowerGains(float side, float* left, float* right) {
    // A side that is not a number becomes the centre 0, and anything below -1, including
    // -infinity, becomes -1. Example: side 0 gives angle pi/4, so both gains are 0.7071.
    if (!(side >= -1.0f)) side = side != side ? 0.0f : -1.0f;
    if (side > 1.0f) side = 1.0f;
    float angle = (side + 1.0f) * static_cast<float>(M_PI) * 0.25f;
    // cos(pi / 2) in single precision is a hair below 0.
    *left = fmaxf(cosf(angle), 0.0f);
    *right = fmaxf(sinf(angle), 0.0f);
}

float klaDopplerRatio(float soundSpeed, float listenerSpeed, float speedOfSound) {
    // The negated comparisons send inputs that are not a number to these exits as well. When both
    // speeds reach c, the listener case wins. Example: c 343.3, vs 34.33, vl 0 gives 343.3 /
    // 308.97 ≈ 1.111.
    if (!(listenerSpeed < speedOfSound)) return kKlaDopplerLowest;
    if (!(soundSpeed < speedOfSound)) return kKlaDopplerHighest;
    float ratio = (speedOfSound - listenerSpeed) / (speedOfSound - soundSpeed);
    return clampTo(ratio, kKlaDopplerLowest, kKlaDopplerHighest);
}
