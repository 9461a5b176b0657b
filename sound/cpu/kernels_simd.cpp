// MMX and SSE variants, and the wide paths they use for speed. Every path gives exactly the
// bytes of the plain kernels; they differ only in how many bytes move per instruction.
#include "sound/cpu/kernels.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets. It selects the intrinsic bodies below; without it, the #else branch
// maps each entry point onto the plain kernels or memcpy.
#define KLA_HAVE_X86_SIMD 1
#endif

// Copies larger than this would only evict useful data from the caches.
int64_t klaStreamingCopyThreshold = 8 << 20;
// From this size on the C library's copy (tuned per processor, often string moves) wins over
// a vector loop; below it the loop's lower start-up cost does.
int64_t klaLibraryCopyThreshold = 16 << 10;

#ifdef KLA_HAVE_X86_SIMD

namespace {

// Goes through memcpy so p may have any alignment.
inline __m64 loadM64(const uint8_t* p) {
    __m64 v;
    memcpy(&v, p, 8);
    return v;
}

// Unaligned 8-byte store, the counterpart of loadM64.
inline void storeM64(uint8_t* p, __m64 v) {
    memcpy(p, &v, 8);
}

// The pieces given by bits 0 to 5 of the count, in that order; returns the bytes done.
int32_t copyLowPieces(uint8_t* dst, const uint8_t* src, int32_t nBytes) {
    int32_t done = 0;
    // What is left after these pieces is a multiple of 64 for the callers' 64-byte loops. Example:
    // 100 bytes is 64 + 32 + 4, so this copies 4 bytes, then 32 at offset 4, and returns 36,
    // leaving one 64-byte block.
    for (int32_t piece = 1; piece <= 32; piece <<= 1) {
        if (nBytes & piece) {
            memcpy(dst + done, src + done, static_cast<size_t>(piece));
            done += piece;
        }
    }
    return done;
}

// The head and both tail vectors are loaded before anything is stored. The body may write past n -
// 64, but the tail stores come last and rewrite that region with the right bytes.
__attribute__((target("avx2"))) void copyWideAvx2(uint8_t* dst, const uint8_t* src, int64_t n) {
    // n >= 64: unaligned head and tail, aligned 128-byte body.
    __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    __m256i tail0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 64));
    __m256i tail1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), head);
    // skip is 1 to 32, never 0: an aligned dst gives 32, whose bytes the head store already wrote.
    // Example: a dst ending in 5 gives skip 27, so out lands on the next 32-byte boundary, as the
    // aligned stores below require.
    int64_t skip = 32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) & 31);
    uint8_t* out = dst + skip;
    const uint8_t* in = src + skip;
    // left can be negative. For example, n = 64 with skip 32 gives -32: both loops are skipped,
    // and the head and tails cover everything.
    int64_t left = n - skip - 64; // the last 64 bytes come from tail0 and tail1
    while (left >= 128) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 96));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 64), c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 96), d);
        in += 128;
        out += 128;
        left -= 128;
    }
    // A last partial block still stores 32 bytes. For n = 100 and skip 27, left is 9: one store
    // covers offsets 27 to 58 and the tails cover 36 to 99, so nothing past dst + n is touched.
    while (left > 0) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), a);
        in += 32;
        out += 32;
        left -= 32;
    }
    // These must follow the body stores, since the body may have spilled into the final 64 bytes.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 64), tail0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), tail1);
}

// Same scheme with 16-byte vectors: skip is 1 to 16, the tail is the last 32 bytes, and the body
// moves 64 bytes per step.
void copyWideSse2(uint8_t* dst, const uint8_t* src, int64_t n) {
    // n >= 64: unaligned head and tail, aligned 64-byte body.
    __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i tail0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 32));
    __m128i tail1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
    int64_t skip = 16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) & 15);
    uint8_t* out = dst + skip;
    const uint8_t* in = src + skip;
    int64_t left = n - skip - 32;
    while (left >= 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_store_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 48), d);
        in += 64;
        out += 64;
        left -= 64;
    }
    while (left > 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        in += 16;
        out += 16;
        left -= 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 32), tail0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), tail1);
}

// Below 64 bytes: two overlapping moves of the largest fitting size.
inline void copySmall(uint8_t* dst, const uint8_t* src, int64_t n) {
    // Each size class loads all its pieces before storing. Example: n = 20 moves 16 bytes from
    // offset 0 and 16 from offset 4, overlapping by 12.
    if (n >= 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), d);
    } else if (n >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), b);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, src, 8);
        memcpy(&b, src + n - 8, 8);
        memcpy(dst, &a, 8);
        memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, src, 4);
        memcpy(&b, src + n - 4, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + n - 4, &b, 4);
    } else if (n > 0) {
        // One to three bytes: index n >> 1 is 0, 1 or 1 for n = 1, 2, 3, so the three copies cover
        // every byte, some of them twice.
        uint8_t a = src[0], b = src[n >> 1], c = src[n - 1];
        dst[0] = a;
        dst[n >> 1] = b;
        dst[n - 1] = c;
    }
}

// Adds two buffers of signed 16-bit samples with saturation, so 30000 + 10000 gives 32767 instead
// of wrapping; n counts bytes.
__attribute__((target("avx2"))) void mix16Avx2(uint8_t* out, const uint8_t* a, const uint8_t* b,
                                               int32_t n) {
    int32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32));
        __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_adds_epi16(x0, y0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), _mm256_adds_epi16(x1, y1));
    }
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(x, y));
    }
    // Fewer than 16 bytes remain here. The MMX routine takes 8-byte steps and hands any final
    // bytes to the scalar mixer.
    if (i < n) klaMix16MmxOnly(out + i, a + i, b + i, n - i);
}

// Same as the AVX2 version, with 32-byte and then 16-byte steps.
void mix16Sse2(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16));
        __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(x0, y0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_adds_epi16(x1, y1));
    }
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_adds_epi16(x, y));
    }
    if (i < n) klaMix16MmxOnly(out + i, a + i, b + i, n - i);
}

// x * F >> 16 with saturation for eight samples, F given as high and low 16-bit halves:
// x*F >> 16 = x*Fh + floor(x*Fl / 65536), and the second term always fits 16 bits.
inline __m128i scaleEight(__m128i x, __m128i factorHigh, __m128i factorLow, __m128i lowIsNegative) {
    // mulhi reads Fl as signed, so for Fl >= 0x8000 it yields floor(x*Fl/65536) - x. Adding x
    // under the lowIsNegative mask restores the true fraction term.
    __m128i fraction = _mm_mulhi_epi16(x, factorLow);
    fraction = _mm_add_epi16(fraction, _mm_and_si128(x, lowIsNegative));
    // productLow and productHigh are the low and high halves of the full 32-bit product x * Fh.
    __m128i productLow = _mm_mullo_epi16(x, factorHigh);
    __m128i productHigh = _mm_mulhi_epi16(x, factorHigh);
    __m128i whole0 = _mm_unpacklo_epi16(productLow, productHigh);
    __m128i whole1 = _mm_unpackhi_epi16(productLow, productHigh);
    // Interleaving fraction with itself puts it in both halves of each 32-bit lane, so the
    // arithmetic shift by 16 sign-extends it to 32 bits.
    __m128i part0 = _mm_srai_epi32(_mm_unpacklo_epi16(fraction, fraction), 16);
    __m128i part1 = _mm_srai_epi32(_mm_unpackhi_epi16(fraction, fraction), 16);
    // Signed saturating pack. Example: F = 0x18000 (Fh 1, Fl 0x8000) and x = 1000: mulhi gives
    // -500, plus 1000 is 500, whole is 1000, result 1500. For x = 30000 the sum is 45000, which
    // clamps to 32767.
    return _mm_packs_epi32(_mm_add_epi32(whole0, part0), _mm_add_epi32(whole1, part1));
}

// Per-lane constants for the 16-bit scaling routines, built once by scaleLanes and broadcast to
// 256 bits by the AVX2 paths.
struct ScaleLanes {
    __m128i high, low, lowIsNegative;
    // Factors in 0 ... 65536 (gains 0 ... 1): x*F >> 16 = mulhi(x, Fl) + (x where Fl >= 0x8000
    // or F = 65536), which cannot leave the 16-bit range.
    bool upToOne;
    // All-ones in lanes where the sample is added to the mulhi result. Fl >= 0x8000 needs the sign
    // correction, and F = 65536 has Fl = 0, so mulhi gives 0 and adding x returns x unchanged.
    __m128i addSample;
};

// Per-lane factors for even (left) and odd (right) samples.
ScaleLanes scaleLanes(int32_t evenFactor, int32_t oddFactor) {
    // Arithmetic shift, so a negative factor gives a negative high half.
    auto high = [](int32_t f) { return static_cast<int16_t>(f >> 16); };
    auto low = [](int32_t f) { return static_cast<int16_t>(f & 0xFFFF); };
    auto negative = [](int32_t f) { return static_cast<int16_t>((f & 0x8000) ? -1 : 0); };
    auto adds = [](int32_t f) {
        return static_cast<int16_t>((f & 0x8000) || f == 0x10000 ? -1 : 0);
    };
    ScaleLanes lanes;
    // The pattern even, odd repeats over eight 16-bit lanes, and 16 bytes hold four stereo frames.
    // Loads at multiples of 16 bytes therefore keep lane 0 on the first sample's channel, and
    // broadcasting to 256 bits keeps that pairing.
    lanes.high =
        _mm_setr_epi16(high(evenFactor), high(oddFactor), high(evenFactor), high(oddFactor),
                       high(evenFactor), high(oddFactor), high(evenFactor), high(oddFactor));
    lanes.low = _mm_setr_epi16(low(evenFactor), low(oddFactor), low(evenFactor), low(oddFactor),
                               low(evenFactor), low(oddFactor), low(evenFactor), low(oddFactor));
    lanes.lowIsNegative = _mm_setr_epi16(
        negative(evenFactor), negative(oddFactor), negative(evenFactor), negative(oddFactor),
        negative(evenFactor), negative(oddFactor), negative(evenFactor), negative(oddFactor));
    // Negative factors, or factors above 0x10000, leave this flag false and take the full
    // scaleEight arithmetic.
    lanes.upToOne =
        evenFactor >= 0 && evenFactor <= 0x10000 && oddFactor >= 0 && oddFactor <= 0x10000;
    // Example: factor 0x8000 gives low -32768 and an all-ones mask, so x = 1000 becomes mulhi -500
    // plus 1000, which is 500, half the sample.
    lanes.addSample =
        _mm_setr_epi16(adds(evenFactor), adds(oddFactor), adds(evenFactor), adds(oddFactor),
                       adds(evenFactor), adds(oddFactor), adds(evenFactor), adds(oddFactor));
    return lanes;
}

// Fast path for factors 0 to 65536: one mulhi, one and, one add per sixteen samples, in 64-byte
// then 32-byte steps. Returns the bytes done, a multiple of 32.
__attribute__((target("avx2"))) int32_t
scaleUpToOneAvx2(uint8_t* out, const uint8_t* in, __m128i low128, __m128i add128, int32_t nBytes) {
    __m256i low = _mm256_broadcastsi128_si256(low128);
    __m256i add = _mm256_broadcastsi128_si256(add128);
    int32_t i = 0;
    for (; i + 64 <= nBytes; i += 64) {
        __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        __m256i y0 = _mm256_add_epi16(_mm256_mulhi_epi16(x0, low), _mm256_and_si256(x0, add));
        __m256i y1 = _mm256_add_epi16(_mm256_mulhi_epi16(x1, low), _mm256_and_si256(x1, add));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), y1);
    }
    for (; i + 32 <= nBytes; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_add_epi16(_mm256_mulhi_epi16(x, low), _mm256_and_si256(x, add)));
    }
    return i;
}

// Applies the scaleEight arithmetic to sixteen samples at a time. Returns the bytes done, a
// multiple of 32.
__attribute__((target("avx2"))) int32_t scaleAnyAvx2(uint8_t* out, const uint8_t* in,
                                                     const ScaleLanes& lanes, int32_t nBytes) {
    __m256i high = _mm256_broadcastsi128_si256(lanes.high);
    __m256i low = _mm256_broadcastsi128_si256(lanes.low);
    __m256i lowIsNegative = _mm256_broadcastsi128_si256(lanes.lowIsNegative);
    int32_t i = 0;
    for (; i + 32 <= nBytes; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i fraction =
            _mm256_add_epi16(_mm256_mulhi_epi16(x, low), _mm256_and_si256(x, lowIsNegative));
        __m256i productLow = _mm256_mullo_epi16(x, high);
        __m256i productHigh = _mm256_mulhi_epi16(x, high);
        // Unpacking and packing both work per 128-bit half, so the order comes out right.
        __m256i whole0 = _mm256_unpacklo_epi16(productLow, productHigh);
        __m256i whole1 = _mm256_unpackhi_epi16(productLow, productHigh);
        __m256i part0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(fraction, fraction), 16);
        __m256i part1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(fraction, fraction), 16);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i),
            _mm256_packs_epi32(_mm256_add_epi32(whole0, part0), _mm256_add_epi32(whole1, part1)));
    }
    return i;
}

// Scales whole groups of eight samples; returns the bytes done.
int32_t scaleGroups(uint8_t* out, const uint8_t* in, const ScaleLanes& lanes, int32_t nBytes) {
    // The result stops at a multiple of 16 bytes; each caller hands the rest, under 16 bytes, to
    // the scalar kernel.
    int32_t i = 0;
    if (lanes.upToOne) {
        // The AVX2 routine leaves fewer than 32 bytes, and the 16-byte loop continues from its
        // count.
        if (klaCpuFlags.avx2) i = scaleUpToOneAvx2(out, in, lanes.low, lanes.addSample, nBytes);
        for (; i + 16 <= nBytes; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + i),
                _mm_add_epi16(_mm_mulhi_epi16(x, lanes.low), _mm_and_si128(x, lanes.addSample)));
        }
        return i;
    }
    // As above, the 32-byte and 16-byte SSE loops resume where the AVX2 routine stopped.
    if (klaCpuFlags.avx2) i = scaleAnyAvx2(out, in, lanes, nBytes);
    for (; i + 32 <= nBytes; i += 32) {
        __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         scaleEight(x0, lanes.high, lanes.low, lanes.lowIsNegative));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16),
                         scaleEight(x1, lanes.high, lanes.low, lanes.lowIsNegative));
    }
    for (; i + 16 <= nBytes; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         scaleEight(x, lanes.high, lanes.low, lanes.lowIsNegative));
    }
    return i;
}

} // namespace

// Below 64 bytes it uses the overlapping small moves, and from klaLibraryCopyThreshold up the C
// library. In between it uses the aligned vector loops, which need at least 64 bytes. Zero or
// negative counts reach copySmall and copy nothing.
void klaCopyWide(void* dst, const void* src, int64_t nBytes) {
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    if (nBytes < 64)
        copySmall(out, in, nBytes);
    else if (nBytes >= klaLibraryCopyThreshold)
        memcpy(out, in, static_cast<size_t>(nBytes));
    else if (klaCpuFlags.avx2)
        copyWideAvx2(out, in, nBytes);
    else
        copyWideSse2(out, in, nBytes);
}

// Copies large blocks with non-temporal stores that bypass the caches; blocks under 128 bytes go
// to klaCopyWide.
void klaCopyWideStreaming(void* dst, const void* src, int64_t nBytes) {
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    if (nBytes < 128) {
        klaCopyWide(out, in, nBytes);
        return;
    }
    // Bytes up to the next 64-byte boundary of out, 0 to 63: an out ending in 10 gives 54, and an
    // aligned out gives 0. _mm_stream_si128 needs 16-byte aligned addresses.
    int64_t head = (64 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(out) & 63)) & 63;
    klaCopyWide(out, in, head);
    out += head;
    in += head;
    int64_t left = nBytes - head;
    while (left >= 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
        in += 64;
        out += 64;
        left -= 64;
    }
    // Streaming stores are weakly ordered; the fence orders them before any later store. The
    // remainder, under 64 bytes, then goes through the cached path.
    _mm_sfence();
    klaCopyWide(out, in, left);
}

// After copyLowPieces the rest is whole 64-byte blocks, moved through eight MMX registers. A count
// of 0 or below copies nothing.
void klaCopyMmxBlocks(void* dst, const void* src, int32_t nBytes) {
    if (nBytes <= 0) return;
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    int32_t done = copyLowPieces(out, in, nBytes);
    for (; done < nBytes; done += 64) {
        __m64 r0 = loadM64(in + done), r1 = loadM64(in + done + 8);
        __m64 r2 = loadM64(in + done + 16), r3 = loadM64(in + done + 24);
        __m64 r4 = loadM64(in + done + 32), r5 = loadM64(in + done + 40);
        __m64 r6 = loadM64(in + done + 48), r7 = loadM64(in + done + 56);
        storeM64(out + done, r0), storeM64(out + done + 8, r1);
        storeM64(out + done + 16, r2), storeM64(out + done + 24, r3);
        storeM64(out + done + 32, r4), storeM64(out + done + 40, r5);
        storeM64(out + done + 48, r6), storeM64(out + done + 56, r7);
    }
    // Clears the MMX state; x87 floating-point code after this would otherwise find the register
    // stack in use.
    _mm_empty();
}

// Streaming in MMX registers for processors without SSE2: 8-byte non-temporal stores, then a fence
// for ordering and _mm_empty for the x87 state.
void klaCopySseStreaming(void* dst, const void* src, int32_t nBytes) {
    if (nBytes <= 0) return;
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    int32_t done = copyLowPieces(out, in, nBytes);
    for (; done < nBytes; done += 64) {
        for (int32_t k = 0; k < 64; k += 8)
            _mm_stream_pi(reinterpret_cast<__m64*>(out + done + k), loadM64(in + done + k));
    }
    _mm_sfence();
    _mm_empty();
}

// With SSE2, the wider klaCopyWide replaces the MMX blocks; the bytes written are the same.
void COPY_MMX(void* dst, void* src, int32_t nBytes) {
    if (nBytes <= 0) return;
    if (klaCpuFlags.sse2)
        klaCopyWide(dst, src, nBytes);
    else
        klaCopyMmxBlocks(dst, src, nBytes);
}

void COPY_SSE(void* dst, void* src, int32_t nBytes) {
    if (nBytes <= 0) return;
    // Without SSE2 it uses 8-byte streaming stores. Otherwise it uses the cached copy below
    // klaStreamingCopyThreshold and the streaming one at or above it. A 4 MiB copy thus ends in
    // memcpy inside klaCopyWide.
    if (!klaCpuFlags.sse2)
        klaCopySseStreaming(dst, src, nBytes);
    else if (nBytes < klaStreamingCopyThreshold)
        klaCopyWide(dst, src, nBytes);
    else
        klaCopyWideStreaming(dst, src, nBytes);
}

// Four samples per MMX step with the same saturation. _mm_empty runs before the scalar MIX16_X86
// takes the last bytes, fewer than 8.
void klaMix16MmxOnly(void* dst, const void* srcA, const void* srcB, int32_t nBytes) {
    auto* out = static_cast<uint8_t*>(dst);
    auto* a = static_cast<const uint8_t*>(srcA);
    auto* b = static_cast<const uint8_t*>(srcB);
    int32_t i = 0;
    for (; i + 8 <= nBytes; i += 8)
        storeM64(out + i, _mm_adds_pi16(loadM64(a + i), loadM64(b + i)));
    _mm_empty();
    if (i < nBytes)
        MIX16_X86(out + i, const_cast<uint8_t*>(a + i), const_cast<uint8_t*>(b + i), nBytes - i);
}

// No count check here: for zero or negative nBytes every loop condition in both mixers fails, and
// nothing is written.
void klaMix16Wide(void* dst, const void* srcA, const void* srcB, int32_t nBytes) {
    auto* out = static_cast<uint8_t*>(dst);
    auto* a = static_cast<const uint8_t*>(srcA);
    auto* b = static_cast<const uint8_t*>(srcB);
    if (klaCpuFlags.avx2)
        mix16Avx2(out, a, b, nBytes);
    else
        mix16Sse2(out, a, b, nBytes);
}

void MIX16_MMX(void* dst, void* srcA, void* srcB, int32_t nBytes) {
    if (nBytes <= 0) return;
    if (klaCpuFlags.sse2)
        klaMix16Wide(dst, srcA, srcB, nBytes);
    else
        klaMix16MmxOnly(dst, srcA, srcB, nBytes);
}

void SCALE16_SSE2(void* dst, void* src, float gain, int32_t nBytes) {
    // Under two bytes there is no whole sample. The same factor goes to every lane, so even and
    // odd samples scale alike.
    if (nBytes <= 1) return;
    int32_t factor = klaFixedFactor(gain);
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    int32_t done = scaleGroups(out, in, scaleLanes(factor, factor), nBytes);
    // The tail, under 16 bytes, goes to the scalar kernel with the float gain rather than the
    // fixed factor.
    if (done < nBytes)
        SCALE16_X86(out + done, const_cast<uint8_t*>(in + done), gain, nBytes - done);
}

void PAN16_LEFT_SSE2(void* dst, const void* src, float gain, int32_t nBytes) {
    // Four bytes are one stereo frame of 16-bit samples. Right lanes get 0x10000, which both
    // scaling paths return unchanged.
    if (nBytes <= 3) return;
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    int32_t done = scaleGroups(out, in, scaleLanes(klaFixedFactor(gain), 0x10000), nBytes);
    if (done < nBytes) PAN16_LEFT(out + done, in + done, gain, nBytes - done);
}

void PAN16_RIGHT_SSE2(void* dst, const void* src, float gain, int32_t nBytes) {
    if (nBytes <= 3) return;
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    // Mirror of the left pan: even lanes keep their samples, and odd lanes get the gain.
    int32_t done = scaleGroups(out, in, scaleLanes(0x10000, klaFixedFactor(gain)), nBytes);
    if (done < nBytes) PAN16_RIGHT(out + done, in + done, gain, nBytes - done);
}

void SCALE16_STEREO_SSE2(void* dst, const void* src, float leftGain, float rightGain,
                         int32_t nBytes) {
    if (nBytes <= 3) return;
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    // A factor outside 0 to 65536 on either side sends both channels through the full arithmetic.
    int32_t done = scaleGroups(
        out, in, scaleLanes(klaFixedFactor(leftGain), klaFixedFactor(rightGain)), nBytes);
    if (done < nBytes)
        SCALE16_STEREO_X86(out + done, in + done, leftGain, rightGain, nBytes - done);
}

#else // no x86 vector units: the variants fall back to the plain code

void klaCopyWide(void* dst, const void* src, int64_t nBytes) {
    // The guard matters because a negative count cast to size_t would become a huge length.
    if (nBytes > 0) memcpy(dst, src, static_cast<size_t>(nBytes));
}
// Without x86 streaming stores, this is the cached copy.
void klaCopyWideStreaming(void* dst, const void* src, int64_t nBytes) {
    klaCopyWide(dst, src, nBytes);
}
void klaCopyMmxBlocks(void* dst, const void* src, int32_t nBytes) {
    // These entry points forward to the plain COPY_X86 kernel; the const_cast matches its
    // non-const parameters.
    COPY_X86(dst, const_cast<void*>(src), nBytes);
}
void klaCopySseStreaming(void* dst, const void* src, int32_t nBytes) {
    COPY_X86(dst, const_cast<void*>(src), nBytes);
}
void COPY_MMX(void* dst, void* src, int32_t nBytes) {
    COPY_X86(dst, src, nBytes);
}
void COPY_SSE(void* dst, void* src, int32_t nBytes) {
    COPY_X86(dst, src, nBytes);
}
void klaMix16MmxOnly(void* dst, const void* srcA, const void* srcB, int32_t nBytes) {
    // Mixing likewise forwards to MIX16_X86, with no wider path.
    MIX16_X86(dst, const_cast<void*>(srcA), const_cast<void*>(srcB), nBytes);
}
void klaMix16Wide(void* dst, const void* srcA, const void* srcB, int32_t nBytes) {
    klaMix16MmxOnly(dst, srcA, srcB, nBytes);
}
void MIX16_MMX(void* dst, void* srcA, void* srcB, int32_t nBytes) {
    MIX16_X86(dst, srcA, srcB, nBytes);
}
void SCALE16_SSE2(void* dst, void* src, float gain, int32_t nBytes) {
    SCALE16_X86(dst, src, gain, nBytes);
}
void PAN16_LEFT_SSE2(void* dst, const void* src, float gain, int32_t nBytes) {
    PAN16_LEFT(dst, src, gain, nBytes);
}
void PAN16_RIGHT_SSE2(void* dst, const void* src, float gain, int32_t nBytes) {
    PAN16_RIGHT(dst, src, gain, nBytes);
}
void SCALE16_STEREO_SSE2(void* dst, const void* src, float leftGain, float rightGain,
                         int32_t nBytes) {
    SCALE16_STEREO_X86(dst, src, leftGain, rightGain, nBytes);
}

#endif
