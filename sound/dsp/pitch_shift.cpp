// Analysis, bin-frequency estimation, pitch mapping and overlap-add resynthesis.
#include "sound/dsp/pitch_shift.h"
#include "sound/dsp/fft1024.h"
#include "sound/dsp/sample_convert.h"

#include <math.h>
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
    float summedPhase[BINS];
};

struct PitchVariant {
    int32_t initialised;
    float frequencyPerBin;
    int32_t index;
    float window[FRAME];
    PitchChannel channel[2];
    // Scratch shared by the channels of the variant.
    float work[2 * FRAME];
    float magnitude[BINS];
    float phase[BINS];
    float frequency[BINS];
    float synthesisMagnitude[FRAME];
    float synthesisFrequency[BINS];
};

PitchVariant monoVariant;
PitchVariant stereoVariant;

void initialise(PitchVariant* v, float rate) {
    v->frequencyPerBin = rate / (float)FRAME;
    v->index = LATENCY;
    for (int32_t k = 0; k < FRAME; ++k)
        v->window[k] = -0.5f * cosf(TWO_PI * (float)k / (float)FRAME) + 0.5f;
    v->initialised = 1;
}

// Nearest integer, ties to even (|x| stays far below 2^22 here).
inline long nearest(float x) {
    return (long)klaRoundToEvenF(x);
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
    const float perBin = v->frequencyPerBin;
    for (int32_t k = 0; k < BINS; ++k) {
        float d = v->phase[k] - c->lastPhase[k];
        c->lastPhase[k] = v->phase[k];
        d -= (float)k * QUARTER_PI;
        long q = nearest(d / PI);
        if (q >= 0)
            q += q & 1;
        else
            q -= q & 1;
        d -= PI * (float)q;
        d = OVERSAMPLING * d / TWO_PI;
        v->frequency[k] = (float)k * perBin + d * perBin;
    }
}

void mapPitch(PitchVariant* v, float pitch) {
    memset(v->synthesisMagnitude, 0, sizeof v->synthesisMagnitude);
    for (int32_t k = 0; k < HALF; ++k) {
        // Each output bin gathers from the input bin at k / pitch; bins that fall outside the
        // spectrum (or a pitch that is not positive) gather nothing.
        const float source = (float)k / pitch;
        if (!(source >= -0.5f && source < (float)HALF + 0.5f)) continue;
        const long j = nearest(source);
        if (j < 0 || j > HALF) continue;
        v->synthesisMagnitude[k] += v->magnitude[j];
        v->synthesisFrequency[k] = pitch * v->frequency[j];
    }
}

void synthesise(PitchVariant* v, PitchChannel* c) {
    const float perBin = v->frequencyPerBin;
    for (int32_t k = 0; k < BINS; ++k) {
        float d = v->synthesisFrequency[k] - (float)k * perBin;
        d /= perBin;
        d = TWO_PI * d / OVERSAMPLING;
        d += (float)k * QUARTER_PI;
        // Kept within one turn: an ever-growing sum would lose its precision after seconds.
        const float sum = c->summedPhase[k] + d;
        c->summedPhase[k] = sum - TWO_PI * klaRoundToEvenF(sum / TWO_PI);
    }
    float* work = v->work;
    for (int32_t k = 0; k < HALF; ++k) {
        work[2 * k] = v->synthesisMagnitude[k] * cosf(c->summedPhase[k]);
        work[2 * k + 1] = v->synthesisMagnitude[k] * sinf(c->summedPhase[k]);
    }
    // work[1024] and work[1025] keep what the forward transform left there.
    memset(work + FRAME + 2, 0, sizeof(float) * (FRAME - 2));
    klaFft1024(work, 1);
    // The Hann window, applied at analysis and again here, sums to 3 over 8 overlapping
    // frames; without the 1.5 in the divisor a factor of 1 would return the input 1.5 times
    // as loud instead of unchanged.
    const float scale = 2.0f / (float)(HALF * OVERSAMPLING) / 1.5f;
    for (int32_t k = 0; k < FRAME; ++k) c->accumulator[k] += scale * v->window[k] * work[2 * k];
    memcpy(c->outputQueue, c->accumulator, sizeof(float) * STEP);
    memmove(c->accumulator, c->accumulator + STEP, sizeof(float) * FRAME);
    memset(c->accumulator + FRAME, 0, sizeof(float) * STEP);
    memmove(c->inputQueue, c->inputQueue + STEP, sizeof(float) * LATENCY);
}

void processFrame(PitchVariant* v, PitchChannel* c, float pitch) {
    analyse(v, c);
    mapPitch(v, pitch);
    synthesise(v, c);
}

void run(PitchVariant* v, int32_t channels, int16_t* dst, const int16_t* src, float pitch,
         float rate, int32_t frames) {
    if (!dst || !src || frames <= 0) return;
    if (!v->initialised) initialise(v, rate);
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t index = v->index;
        for (int32_t ch = 0; ch < channels; ++ch) {
            PitchChannel* c = &v->channel[ch];
            const int32_t at = i * channels + ch;
            c->inputQueue[index] = (float)src[at] * (1.0f / 32768.0f);
            dst[at] = klaSaturate16((double)c->outputQueue[index - LATENCY] * 32767.0);
        }
        v->index = index + 1;
        if (v->index >= FRAME) {
            v->index = LATENCY;
            for (int32_t ch = 0; ch < channels; ++ch) processFrame(v, &v->channel[ch], pitch);
        }
    }
}
} // namespace

void klaPitchShiftMono(void* dst, const void* src, float pitch, float rate, int32_t frames) {
    run(&monoVariant, 1, (int16_t*)dst, (const int16_t*)src, pitch, rate, frames);
}

void klaPitchShiftStereo(void* dst, const void* src, float pitch, float rate, int32_t frames) {
    run(&stereoVariant, 2, (int16_t*)dst, (const int16_t*)src, pitch, rate, frames);
}

void klaPitchShiftReset() {
    memset(&monoVariant, 0, sizeof monoVariant);
    memset(&stereoVariant, 0, sizeof stereoVariant);
}
