// The sinc mode's inner loop with SSE2 (two 4-lane sums) and AVX2 (one 8-lane sum): lane k
// holds the reference's partial sum k (resample_filter_plain.cpp), and every product and sum
// is rounded on its own, so both give the reference's bytes. The FMA variant, the fastest,
// fuses them and may differ by 1 in the last bit of a sample.
#include "sound/cpu/resampler.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// The place between two phases, as the reference computes it.
inline float betweenPhases(uint32_t phase) {
    return static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

inline const float* rowOf(const KlaSincLevel* level, uint32_t phase) {
    return level->rows + static_cast<size_t>(phase >> (32 - kKlaSincPhaseBits)) * 2 * level->taps;
}

// (s0 + s4, s1 + s5, s2 + s6, s3 + s7), then (0 + 2, 1 + 3), then the two: in lane 0.
__attribute__((target("sse2"))) inline __m128 reduce(__m128 low, __m128 high) {
    __m128 quad = _mm_add_ps(low, high);
    __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
    return _mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1));
}

// Rounded to nearest even and saturated, like the reference; lane 0 and (stereo) lane 1.
__attribute__((target("sse2"))) inline void store(int16_t* dst, __m128 values, int32_t channels) {
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(values), _mm_setzero_si128());
    if (channels == 2) {
        int32_t both = _mm_cvtsi128_si32(packed);
        __builtin_memcpy(dst, &both, 4);
    } else {
        dst[0] = static_cast<int16_t>(_mm_cvtsi128_si32(packed));
    }
}

} // namespace

__attribute__((target("sse2"))) void klaSincFilter_SSE2(int16_t* dst, const float* const* planes,
                                                        int32_t channels, const KlaSincLevel* level,
                                                        uint32_t fraction, uint64_t step,
                                                        int32_t frames) {
    const int32_t taps = level->taps;
    const float* left = planes[0];
    const float* right = channels == 2 ? planes[1] : planes[0];
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        uint32_t phase = static_cast<uint32_t>(position);
        const float* row = rowOf(level, phase);
        const float* delta = row + taps;
        const __m128 t = _mm_set1_ps(betweenPhases(phase));
        const float* l = left + offset;
        const float* r = right + offset;
        __m128 l0 = _mm_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
        for (int32_t j = 0; j < taps; j += 8) {
            __m128 w0 = _mm_add_ps(_mm_load_ps(row + j), _mm_mul_ps(t, _mm_load_ps(delta + j)));
            __m128 w1 =
                _mm_add_ps(_mm_load_ps(row + j + 4), _mm_mul_ps(t, _mm_load_ps(delta + j + 4)));
            l0 = _mm_add_ps(l0, _mm_mul_ps(w0, _mm_loadu_ps(l + j)));
            l1 = _mm_add_ps(l1, _mm_mul_ps(w1, _mm_loadu_ps(l + j + 4)));
            if (channels == 2) {
                r0 = _mm_add_ps(r0, _mm_mul_ps(w0, _mm_loadu_ps(r + j)));
                r1 = _mm_add_ps(r1, _mm_mul_ps(w1, _mm_loadu_ps(r + j + 4)));
            }
        }
        __m128 both = _mm_unpacklo_ps(reduce(l0, l1), reduce(r0, r1));
        store(dst + static_cast<size_t>(i) * channels, both, channels);
    }
}

__attribute__((target("avx2"))) void klaSincFilter_AVX2(int16_t* dst, const float* const* planes,
                                                        int32_t channels, const KlaSincLevel* level,
                                                        uint32_t fraction, uint64_t step,
                                                        int32_t frames) {
    const int32_t taps = level->taps;
    const float* left = planes[0];
    const float* right = channels == 2 ? planes[1] : planes[0];
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        uint32_t phase = static_cast<uint32_t>(position);
        const float* row = rowOf(level, phase);
        const float* delta = row + taps;
        const __m256 t = _mm256_set1_ps(betweenPhases(phase));
        const float* l = left + offset;
        const float* r = right + offset;
        __m256 sumLeft = _mm256_setzero_ps(), sumRight = sumLeft;
        if (channels == 2) {
            for (int32_t j = 0; j < taps; j += 8) {
                __m256 w = _mm256_add_ps(_mm256_load_ps(row + j),
                                         _mm256_mul_ps(t, _mm256_load_ps(delta + j)));
                sumLeft = _mm256_add_ps(sumLeft, _mm256_mul_ps(w, _mm256_loadu_ps(l + j)));
                sumRight = _mm256_add_ps(sumRight, _mm256_mul_ps(w, _mm256_loadu_ps(r + j)));
            }
        } else {
            for (int32_t j = 0; j < taps; j += 8) {
                __m256 w = _mm256_add_ps(_mm256_load_ps(row + j),
                                         _mm256_mul_ps(t, _mm256_load_ps(delta + j)));
                sumLeft = _mm256_add_ps(sumLeft, _mm256_mul_ps(w, _mm256_loadu_ps(l + j)));
            }
        }
        __m128 yl = reduce(_mm256_castps256_ps128(sumLeft), _mm256_extractf128_ps(sumLeft, 1));
        __m128 yr = reduce(_mm256_castps256_ps128(sumRight), _mm256_extractf128_ps(sumRight, 1));
        store(dst + static_cast<size_t>(i) * channels, _mm_unpacklo_ps(yl, yr), channels);
    }
}

// As the AVX2 variant, but each weight and each product-and-sum is one fused multiply-add:
// fewer instructions, one rounding fewer per step, so results may differ from the reference's
// by the last bit of a float, and after rounding to 16 bits by at most 1.
__attribute__((target("avx2,fma"))) void
klaSincFilter_FMA(int16_t* dst, const float* const* planes, int32_t channels,
                  const KlaSincLevel* level, uint32_t fraction, uint64_t step, int32_t frames) {
    const int32_t taps = level->taps;
    const float* left = planes[0];
    const float* right = channels == 2 ? planes[1] : planes[0];
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        uint32_t phase = static_cast<uint32_t>(position);
        const float* row = rowOf(level, phase);
        const float* delta = row + taps;
        const __m256 t = _mm256_set1_ps(betweenPhases(phase));
        const float* l = left + offset;
        const float* r = right + offset;
        __m256 sumLeft = _mm256_setzero_ps(), sumRight = sumLeft;
        if (channels == 2 && (phase & 0xFFFFFFu) == 0) {
            // On a phase: the weights are its row (the reference adds 0 x the step to it).
            for (int32_t j = 0; j < taps; j += 8) {
                __m256 w = _mm256_load_ps(row + j);
                sumLeft = _mm256_fmadd_ps(w, _mm256_loadu_ps(l + j), sumLeft);
                sumRight = _mm256_fmadd_ps(w, _mm256_loadu_ps(r + j), sumRight);
            }
        } else if (channels == 2) {
            for (int32_t j = 0; j < taps; j += 8) {
                __m256 w = _mm256_fmadd_ps(t, _mm256_load_ps(delta + j), _mm256_load_ps(row + j));
                sumLeft = _mm256_fmadd_ps(w, _mm256_loadu_ps(l + j), sumLeft);
                sumRight = _mm256_fmadd_ps(w, _mm256_loadu_ps(r + j), sumRight);
            }
        } else {
            for (int32_t j = 0; j < taps; j += 8) {
                __m256 w = _mm256_fmadd_ps(t, _mm256_load_ps(delta + j), _mm256_load_ps(row + j));
                sumLeft = _mm256_fmadd_ps(w, _mm256_loadu_ps(l + j), sumLeft);
            }
        }
        __m128 yl = reduce(_mm256_castps256_ps128(sumLeft), _mm256_extractf128_ps(sumLeft, 1));
        __m128 yr = reduce(_mm256_castps256_ps128(sumRight), _mm256_extractf128_ps(sumRight, 1));
        store(dst + static_cast<size_t>(i) * channels, _mm_unpacklo_ps(yl, yr), channels);
    }
}

#else

void klaSincFilter_SSE2(int16_t* dst, const float* const* planes, int32_t channels,
                        const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                        int32_t frames) {
    klaSincFilter_X86(dst, planes, channels, level, fraction, step, frames);
}
void klaSincFilter_AVX2(int16_t* dst, const float* const* planes, int32_t channels,
                        const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                        int32_t frames) {
    klaSincFilter_X86(dst, planes, channels, level, fraction, step, frames);
}
void klaSincFilter_FMA(int16_t* dst, const float* const* planes, int32_t channels,
                       const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                       int32_t frames) {
    klaSincFilter_X86(dst, planes, channels, level, fraction, step, frames);
}

#endif
