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

namespace {

// The weights of tap block j for an output at place t between phases: the row plus t times the
// step to the next phase. OnPhase (t is 0) takes the row itself, which is what the fused
// multiply-add would give, without the work.
template <bool OnPhase>
__attribute__((target("avx2,fma"))) inline __m256 fusedWeights(const float* row, int32_t taps,
                                                               __m256 t, int32_t j) {
    if (OnPhase) return _mm256_load_ps(row + j);
    return _mm256_fmadd_ps(t, _mm256_load_ps(row + taps + j), _mm256_load_ps(row + j));
}

// Two outputs at once, so that their sums are reduced together: a and b are the two outputs'
// first taps in the planes; writes them (interleaved on two channels) to dst.
template <int Channels, bool OnPhase>
__attribute__((target("avx2,fma"))) inline void
twoOutputs(int16_t* dst, const float* left, const float* right, int32_t taps, uint32_t a,
           uint32_t b, const float* rowA, const float* rowB, __m256 tA, __m256 tB) {
    __m128 sums;
    if (Channels == 2) {
        __m256 la = _mm256_setzero_ps(), ra = la, lb = la, rb = la;
        for (int32_t j = 0; j < taps; j += 8) {
            __m256 wa = fusedWeights<OnPhase>(rowA, taps, tA, j);
            __m256 wb = fusedWeights<OnPhase>(rowB, taps, tB, j);
            la = _mm256_fmadd_ps(wa, _mm256_loadu_ps(left + a + j), la);
            ra = _mm256_fmadd_ps(wa, _mm256_loadu_ps(right + a + j), ra);
            lb = _mm256_fmadd_ps(wb, _mm256_loadu_ps(left + b + j), lb);
            rb = _mm256_fmadd_ps(wb, _mm256_loadu_ps(right + b + j), rb);
        }
        // Each 128-bit half ends as (left a, right a, left b, right b) of its taps.
        __m256 both = _mm256_hadd_ps(_mm256_hadd_ps(la, ra), _mm256_hadd_ps(lb, rb));
        sums = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
    } else {
        __m256 ma = _mm256_setzero_ps(), mb = ma;
        for (int32_t j = 0; j < taps; j += 8) {
            __m256 wa = fusedWeights<OnPhase>(rowA, taps, tA, j);
            __m256 wb = fusedWeights<OnPhase>(rowB, taps, tB, j);
            ma = _mm256_fmadd_ps(wa, _mm256_loadu_ps(left + a + j), ma);
            mb = _mm256_fmadd_ps(wb, _mm256_loadu_ps(left + b + j), mb);
        }
        __m256 pair = _mm256_hadd_ps(ma, mb);
        __m256 both = _mm256_hadd_ps(pair, pair);
        sums = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
    }
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(sums), _mm_setzero_si128());
    if (Channels == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
    } else {
        int32_t two = _mm_cvtsi128_si32(packed);
        __builtin_memcpy(dst, &two, 4);
    }
}

template <int Channels>
__attribute__((target("avx2,fma"))) void fusedFilter(int16_t* dst, const float* const* planes,
                                                     const KlaSincLevel* level, uint32_t fraction,
                                                     uint64_t step, int32_t frames) {
    const int32_t taps = level->taps;
    const float* left = planes[0];
    const float* right = planes[Channels - 1];
    uint64_t position = fraction;
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2, position += 2 * step) {
        const uint64_t next = position + step;
        const uint32_t phaseA = static_cast<uint32_t>(position);
        const uint32_t phaseB = static_cast<uint32_t>(next);
        const uint32_t a = static_cast<uint32_t>(position >> 32);
        const uint32_t b = static_cast<uint32_t>(next >> 32);
        const float* rowA = rowOf(level, phaseA);
        const float* rowB = rowOf(level, phaseB);
        int16_t* to = dst + static_cast<size_t>(i) * Channels;
        if (((phaseA | phaseB) & 0xFFFFFFu) == 0) {
            twoOutputs<Channels, true>(to, left, right, taps, a, b, rowA, rowB, __m256(), __m256());
        } else {
            const __m256 tA = _mm256_set1_ps(betweenPhases(phaseA));
            const __m256 tB = _mm256_set1_ps(betweenPhases(phaseB));
            twoOutputs<Channels, false>(to, left, right, taps, a, b, rowA, rowB, tA, tB);
        }
    }
    if (i < frames) {
        // The last, odd output: worked beside itself, written once.
        int16_t two[4];
        const uint32_t phase = static_cast<uint32_t>(position);
        const uint32_t a = static_cast<uint32_t>(position >> 32);
        const float* row = rowOf(level, phase);
        const __m256 t = _mm256_set1_ps(betweenPhases(phase));
        twoOutputs<Channels, false>(two, left, right, taps, a, a, row, row, t, t);
        __builtin_memcpy(dst + static_cast<size_t>(i) * Channels, two, Channels * 2);
    }
}

} // namespace

// As the AVX2 variant, but each weight and each product-and-sum is one fused multiply-add, and
// two outputs are worked at once so that their sums are reduced together (horizontal adds, in
// another order than the reference's): fewer instructions, so results may differ from the
// reference's by the last bits of a float, and after rounding to 16 bits by at most 1.
__attribute__((target("avx2,fma"))) void
klaSincFilter_FMA(int16_t* dst, const float* const* planes, int32_t channels,
                  const KlaSincLevel* level, uint32_t fraction, uint64_t step, int32_t frames) {
    if (channels == 2)
        fusedFilter<2>(dst, planes, level, fraction, step, frames);
    else
        fusedFilter<1>(dst, planes, level, fraction, step, frames);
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
