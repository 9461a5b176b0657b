// Analysis, phase-advance measurement, peak shifting and overlap-add resynthesis.
#include "sound/dsp/pitch_shift.h"
#include "sound/dsp/fft1024.h"
#include "sound/dsp/peak_shift.h"
#include "sound/dsp/sample_convert.h"

#include <math.h>
#include <mutex>
#include <string.h>

namespace {
enum {
    FRAME = KLA_FFT_POINTS,
    HALF = FRAME / 2,
    BINS = HALF + 1,
    OVERSAMPLING = 8,
    STEP = FRAME / OVERSAMPLING,
    LATENCY = FRAME - STEP,
    ACCUMULATOR = FRAME + STEP,
};

const float TWO_PI = 6.2831855f;
const float PI = 3.1415927f;
const float QUARTER_PI = 0.7853982f; // 2 pi / oversampling: expected phase advance per bin

struct PitchChannel {
    float inputQueue[FRAME];
    float outputQueue[STEP];
    float accumulator[ACCUMULATOR];
    float lastPhase[BINS];
    // The phase each analysis bin was given at the last synthesis and the peak whose region it
    // was in; a peak continues from them.
    float synthesisPhase[BINS];
    int16_t regionPeak[BINS];
    float lastMagnitude[BINS];
};

struct PitchVariant {
    int32_t initialised;
    int32_t index;
    float window[FRAME];
    PitchChannel channel[2];
    // Scratch shared by the channels of the variant.
    float work[2 * FRAME];
    float magnitude[BINS];
    float phase[BINS];
    float deviation[BINS];
};

PitchVariant monoVariant;
PitchVariant stereoVariant;
// The state is process-wide: callers on different threads take turns.
std::mutex monoLock;
std::mutex stereoLock;

void initialise(PitchVariant* v) {
    v->index = LATENCY;
    for (int32_t k = 0; k < FRAME; ++k)
        v->window[k] =
            -0.5f * cosf(TWO_PI * static_cast<float>(k) / static_cast<float>(FRAME)) + 0.5f;
    v->initialised = 1;
}

void analyse(PitchVariant* v, PitchChannel* c) {
    float* work = v->work;
    for (int32_t k = 0; k < FRAME; ++k) {
        work[2 * k] = c->inputQueue[k] * v->window[k];
        work[2 * k + 1] = 0.0f;
    }
    klaFft1024(work, -1);
    for (int32_t k = 0; k < HALF; ++k) {
        const float re = work[2 * k], im = work[2 * k + 1];
        v->magnitude[k] = 2.0f * sqrtf(re * re + im * im);
        v->phase[k] = atan2f(im, re);
    }
    // Bin 512 keeps magnitude 0 and phase 0.
    for (int32_t k = 0; k < BINS; ++k) {
        float d = v->phase[k] - c->lastPhase[k];
        c->lastPhase[k] = v->phase[k];
        d -= static_cast<float>(k) * QUARTER_PI;
        // The principal value: rounding d / pi to an even number instead would leave up to
        // 1.5 pi, which a factor other than 1 turns into a lasting phase error of the partial.
        v->deviation[k] = d - TWO_PI * klaRoundToEvenF(d / TWO_PI);
    }
}

void synthesise(PitchVariant* v, PitchChannel* c, float pitch) {
    float* work = v->work;
    // The forward transform's value at half the rate is kept; everything else is rebuilt.
    const float nyquistRe = work[FRAME], nyquistIm = work[FRAME + 1];
    memset(work, 0, sizeof(float) * 2 * FRAME);
    work[FRAME] = nyquistRe;
    work[FRAME + 1] = nyquistIm;
    if (pitch > 0.0f) {
        const KlaPeakShiftFrame frame = {v->magnitude, v->phase, v->deviation, HALF,
                                         static_cast<double>(QUARTER_PI)};
        klaShiftPeaks(work, frame,
                      KlaPeakHistory{c->synthesisPhase, c->regionPeak, c->lastMagnitude}, pitch);
    } else {
        // Silence; the phases follow the input as at factor 1, so that a following factor of 1
        // gives the input back sample for sample.
        for (int32_t k = 0; k < BINS; ++k) {
            c->synthesisPhase[k] = v->phase[k] + ((k & 1) ? PI : 0.0f);
            c->regionPeak[k] = static_cast<int16_t>(k);
            c->lastMagnitude[k] = v->magnitude[k];
        }
    }
    klaFft1024(work, 1);
    // The Hann window, applied at analysis and again here, sums to 3 over 8 overlapping
    // frames; without the 1.5 in the divisor a factor of 1 would return the input 1.5 times
    // as loud instead of unchanged.
    const float scale = 2.0f / static_cast<float>(HALF * OVERSAMPLING) / 1.5f;
    float sum = 0.0f;
    for (int32_t k = 0; k < FRAME; ++k) {
        const float value = scale * v->window[k] * work[2 * k];
        c->accumulator[k] += value;
        sum += value;
    }
    memcpy(c->outputQueue, c->accumulator, sizeof(float) * STEP);
    memmove(c->accumulator, c->accumulator + STEP, sizeof(float) * FRAME);
    memset(c->accumulator + FRAME, 0, sizeof(float) * STEP);
    memmove(c->inputQueue, c->inputQueue + STEP, sizeof(float) * LATENCY);
    if (!isfinite(sum)) {
        // Whatever got in, it must not silence every later call: start the channel afresh.
        memset(c->outputQueue, 0, sizeof c->outputQueue);
        memset(c->accumulator, 0, sizeof c->accumulator);
        memset(c->lastPhase, 0, sizeof c->lastPhase);
        memset(c->synthesisPhase, 0, sizeof c->synthesisPhase);
        memset(c->regionPeak, 0, sizeof c->regionPeak);
        memset(c->lastMagnitude, 0, sizeof c->lastMagnitude);
    }
}

void run(PitchVariant* v, int32_t channels, int16_t* dst, const int16_t* src, float pitch,
         int32_t frames) {
    if (!dst || !src || frames <= 0) return;
    pitch = klaUsablePitch(pitch);
    if (!v->initialised) initialise(v);
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t index = v->index;
        for (int32_t ch = 0; ch < channels; ++ch) {
            PitchChannel* c = &v->channel[ch];
            const int32_t at = i * channels + ch;
            c->inputQueue[index] = static_cast<float>(src[at]) * (1.0f / 32768.0f);
            dst[at] = klaSaturate16(static_cast<double>(c->outputQueue[index - LATENCY]) * 32767.0);
        }
        v->index = index + 1;
        if (v->index >= FRAME) {
            v->index = LATENCY;
            for (int32_t ch = 0; ch < channels; ++ch) {
                analyse(v, &v->channel[ch]);
                synthesise(v, &v->channel[ch], pitch);
            }
        }
    }
}
} // namespace

float klaUsablePitch(float pitch) {
    if (!(pitch > 0.0f)) return 0.0f; // NaN, zero and negative factors
    if (pitch < KLA_PITCH_MIN) return KLA_PITCH_MIN;
    if (pitch > KLA_PITCH_MAX) return KLA_PITCH_MAX;
    return pitch;
}

void klaPitchShiftMono(void* dst, const void* src, float pitch, int32_t frames) {
    std::lock_guard<std::mutex> hold(monoLock);
    run(&monoVariant, 1, static_cast<int16_t*>(dst), static_cast<const int16_t*>(src), pitch,
        frames);
}

void klaPitchShiftStereo(void* dst, const void* src, float pitch, int32_t frames) {
    std::lock_guard<std::mutex> hold(stereoLock);
    run(&stereoVariant, 2, static_cast<int16_t*>(dst), static_cast<const int16_t*>(src), pitch,
        frames);
}

void klaPitchShiftReset() {
    {
        std::lock_guard<std::mutex> hold(monoLock);
        memset(&monoVariant, 0, sizeof monoVariant);
    }
    std::lock_guard<std::mutex> hold(stereoLock);
    memset(&stereoVariant, 0, sizeof stereoVariant);
}
