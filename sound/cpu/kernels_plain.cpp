// The plain kernels: portable C++, the reference every faster variant must match byte for byte.
#include "sound/cpu/kernels.h"
#include "sound/cpu/playback_rules.h"

#include <math.h>
#include <string.h>

// The value is scaled by 65536 in double, where the product of any float is exact. For example,
// 0.5 gives 32768 and 1.5 gives 98304.
int32_t klaFixedFactor(float value) {
    double scaled = static_cast<double>(value) * 65536.0;
    // NaN is the only value unequal to itself, and it maps to 0.
    if (scaled != scaled) return 0;
    // Out-of-range values clamp. For example, 40000.0 scales to about 2.6e9 and returns INT32_MAX.
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    // nearbyint rounds in the current rounding mode, which is ties-to-even by default.
    return static_cast<int32_t>(nearbyint(scaled));
}

namespace {

// memcpy reads a sample at any address, whatever its alignment, without breaking aliasing rules.
inline int16_t load16(const uint8_t* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Only the low 16 bits are kept. Every caller in this file passes a value already within int16
// range.
inline void store16(uint8_t* p, int32_t v) {
    int16_t s = static_cast<int16_t>(v);
    memcpy(p, &s, 2);
}

// Clamps to the int16 range. For example, a mix of 30000 and 10000 becomes 32767.
inline int32_t saturate16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int32_t>(v);
}

// The factor is 16.16, so 0x10000 leaves x unchanged. At factor 32768, 3 gives 1 and -1 gives -1,
// because the shift floors. Large factors saturate: 1000 at INT32_MAX gives 32767.
inline int32_t scaleSample(int32_t x, int32_t factor) {
    // Arithmetic shift of the product: floor, no rounding.
    return saturate16((static_cast<int64_t>(x) * factor) >> 16);
}

// Values from -0x10000000 to 0x0FFFFFFF shift by 13 exactly into int16, and values outside clip to
// its ends. For example, 0x08000000 gives 16384.
inline int32_t clipMad(int32_t x) {
    if (x > 0x0FFFFFFF) return 32767;
    if (x < -0x10000000) return -32768;
    return x >> 13;
}

// Pieces of 1 and 2 bytes, then 4-byte words.
void fillOrCopy(uint8_t* dst, const uint8_t* src, int32_t nBytes) {
    // A null src fills with zeros instead of copying. The odd byte goes first, then a 2-byte
    // piece, then 4-byte words, so 7 bytes are written as 1, 2 and 4.
    if (nBytes & 1) {
        *dst++ = src ? *src++ : 0;
    }
    if (nBytes & 2) {
        if (src) {
            memcpy(dst, src, 2);
            src += 2;
        } else {
            memset(dst, 0, 2);
        }
        dst += 2;
    }
    for (int32_t words = nBytes >> 2; words > 0; --words) {
        if (src) {
            memcpy(dst, src, 4);
            src += 4;
        } else {
            memset(dst, 0, 4);
        }
        dst += 4;
    }
}

} // namespace

void ZERO_X86(void* dst, int32_t nBytes) {
    if (nBytes <= 0) return;
    fillOrCopy(static_cast<uint8_t*>(dst), nullptr, nBytes);
}

void COPY_X86(void* dst, void* src, int32_t nBytes) {
    if (nBytes <= 0) return;
    fillOrCopy(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), nBytes);
}

void ZEROBUFFER_X86(void* start, void** position, void* end, int32_t nBytes) {
    if (nBytes <= 0) return;
    auto* first = static_cast<uint8_t*>(start);
    auto* last = static_cast<uint8_t*>(end);
    auto* pos = static_cast<uint8_t*>(*position);
    // Each byte is zeroed, and the position wraps to start on reaching end. For example, 3 bytes
    // from end-1 clear end-1, start and start+1, and store start+2.
    for (int32_t i = 0; i < nBytes; ++i) {
        *pos++ = 0;
        if (pos >= last) pos = first;
    }
    *position = pos;
}

void MIX16_X86(void* dst, void* srcA, void* srcB, int32_t nBytes) {
    auto* out = static_cast<uint8_t*>(dst);
    auto* a = static_cast<const uint8_t*>(srcA);
    auto* b = static_cast<const uint8_t*>(srcB);
    // The loop works on whole samples only, so an odd last byte is left untouched. Each sum is
    // formed in int32 before saturation.
    for (int32_t i = 0; i + 1 < nBytes; i += 2)
        store16(out + i, saturate16(static_cast<int32_t>(load16(a + i)) + load16(b + i)));
}

void SCALE16_X86(void* dst, void* src, float gain, int32_t nBytes) {
    // The factor is computed once for the whole buffer.
    int32_t factor = klaFixedFactor(gain);
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    for (int32_t i = 0; i + 1 < nBytes; i += 2)
        store16(out + i, scaleSample(load16(in + i), factor));
}

void PAN16_LEFT(void* dst, const void* src, float gain, int32_t nBytes) {
    int32_t factor = klaFixedFactor(gain);
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    // Each pass handles one 4-byte frame: the left sample is scaled and the right one copied
    // unchanged. A trailing partial frame is not written.
    for (int32_t i = 0; i + 3 < nBytes; i += 4) {
        int32_t right = load16(in + i + 2);
        store16(out + i, scaleSample(load16(in + i), factor));
        store16(out + i + 2, right);
    }
}

void SCALE16_STEREO_X86(void* dst, const void* src, float leftGain, float rightGain,
                        int32_t nBytes) {
    int32_t left = klaFixedFactor(leftGain), right = klaFixedFactor(rightGain);
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    // Each channel of a frame takes its own factor, each rounded down as in SCALE16.
    for (int32_t i = 0; i + 3 < nBytes; i += 4) {
        store16(out + i, scaleSample(load16(in + i), left));
        store16(out + i + 2, scaleSample(load16(in + i + 2), right));
    }
}

void PAN16_RIGHT(void* dst, const void* src, float gain, int32_t nBytes) {
    int32_t factor = klaFixedFactor(gain);
    auto* out = static_cast<uint8_t*>(dst);
    auto* in = static_cast<const uint8_t*>(src);
    // This mirrors PAN16_LEFT: the right sample is scaled and the left one copied unchanged.
    for (int32_t i = 0; i + 3 < nBytes; i += 4) {
        int32_t left = load16(in + i);
        store16(out + i + 2, scaleSample(load16(in + i + 2), factor));
        store16(out + i, left);
    }
}

// ---- Ring-buffer writers ----------------------------------------------------------------------

void COPYMP3FRAME_X86(void* start, void** position, void* end, void* src, int32_t nBytes) {
    auto* first = static_cast<uint8_t*>(start);
    auto* last = static_cast<uint8_t*>(end);
    auto* pos = static_cast<uint8_t*>(*position);
    auto* in = static_cast<const uint8_t*>(src);
    // Only whole 4-byte words are copied. A count under 4 returns with *position unchanged.
    int32_t words = nBytes / 4;
    if (words <= 0) return;
    for (int32_t i = 0; i < words; ++i) {
        memcpy(pos, in, 4);
        in += 4;
        pos += 4;
        // The position wraps after every word, so the ring is filled word by word.
        if (pos >= last) pos = first;
    }
    *position = pos;
}

namespace {

template <int Unit>
void copySliceMp3Frame(void* start, void** position, void* end, void* src, float speed,
                       int32_t nBytes) {
    int32_t units = nBytes / Unit;
    if (units <= 0) return;
    auto* first = static_cast<uint8_t*>(start);
    auto* last = static_cast<uint8_t*>(end);
    auto* pos = static_cast<uint8_t*>(*position);
    auto* in = static_cast<const uint8_t*>(src);
    // The speed becomes a 16.16 step per output unit, and acc keeps the fraction between units.
    uint32_t step = static_cast<uint32_t>(klaFixedFactor(speed));
    uint32_t acc = 0;
    uint8_t value[Unit];
    memcpy(value, in, Unit);
    // Each output unit repeats the current input unit, and every whole 0x10000 gathered in acc
    // moves the input on by one unit. At speed 0.5 each input is written twice; at 2.0 every other
    // input is skipped.
    for (;;) {
        memcpy(pos, value, Unit);
        pos += Unit;
        if (pos >= last) pos = first;
        // Stopping before the next step means no input is read past the last unit used.
        if (--units == 0) break;
        acc += step;
        uint32_t k = acc >> 16;
        acc &= 0xFFFF;
        if (k > 0) {
            in += static_cast<uintptr_t>(k) * Unit;
            memcpy(value, in, Unit);
        }
    }
    *position = pos;
}

} // namespace

void COPYSLICEMP3FRAME32_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes) {
    copySliceMp3Frame<4>(start, position, end, src, speed, nBytes);
}

void COPYSLICEMP3FRAME16_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes) {
    copySliceMp3Frame<2>(start, position, end, src, speed, nBytes);
}

// ---- MP3 frame conversion ---------------------------------------------------------------------

void SCALEMP3FRAME_22_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < n; ++i) {
        store16(out + 4 * i, clipMad(left[i]));
        store16(out + 4 * i + 2, clipMad(right[i]));
    }
}

void SCALEMP3FRAME_21_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    // Two channels become one as the clipped pair summed and shifted right by 2, a quarter of the
    // sum. For example, 16384 and 16384 give 8192.
    for (int32_t i = 0; i < n; ++i)
        store16(out + 2 * i, (clipMad(left[i]) + clipMad(right[i])) >> 2);
}

void SCALEMP3FRAME_12_16_X86(void* dst, const int32_t* mono, int32_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < n; ++i) {
        // A mono sample is written to both halves of a stereo frame.
        int32_t v = clipMad(mono[i]);
        store16(out + 4 * i, v);
        store16(out + 4 * i + 2, v);
    }
}

void SCALEMP3FRAME_11_16_X86(void* dst, const int32_t* mono, int32_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < n; ++i) store16(out + 2 * i, clipMad(mono[i]));
}

// ---- Playback, one unit at a time --------------------------------------------------------------

namespace {

template <int Unit, bool Copying, bool Backward>
void playStepwise(void* dst, void* start, void** position, void* end, int32_t* loops,
                  int32_t factor, int32_t nBytes) {
    // Only whole units are played. With fewer than one, the function returns before *position or
    // *loops is touched.
    int32_t units = nBytes / Unit;
    if (units <= 0) return;
    KlaPlayRange range = klaPlayRange(start, end, Unit);
    auto* out = static_cast<uint8_t*>(dst);
    intptr_t pos = reinterpret_cast<intptr_t>(*position);
    int32_t count = *loops;
    // acc holds the 16-bit fraction of the position and starts at zero on every call, so only
    // whole units reach *position.
    uint32_t acc = 0;
    uint32_t step = static_cast<uint32_t>(factor);
    for (int32_t i = 0; i < units; ++i) {
        // The unit at the current position is written before the position moves.
        if (Copying) {
            memcpy(out, reinterpret_cast<const void*>(pos), Unit);
            out += Unit;
        }
        // A factor of 0x18000 (1.5) advances 1, 2, 1, 2 units. acc reaches 0x18000, giving k 1 and
        // a rest of 0x8000; then 0x20000, giving k 2 and a rest of 0.
        acc += step;
        intptr_t k = static_cast<intptr_t>(acc >> 16);
        acc &= 0xFFFF;
        pos += Backward ? -k * Unit : k * Unit;
        // Going forward, a crossing means at or past alignedEnd; going backward, below
        // alignedStart.
        bool crossed = Backward ? pos < range.alignedStart : pos >= range.alignedEnd;
        // When klaPassBoundary returns false, playback ends. Unit i is already written, so the
        // remaining units - i - 1 are zeroed and dst stays fully filled, and the new position and
        // count are still stored.
        if (crossed && !klaPassBoundary<Backward>(range, &pos, &count)) {
            if (Copying) memset(out, 0, static_cast<size_t>(units - i - 1) * Unit);
            break;
        }
    }
    *position = reinterpret_cast<void*>(pos);
    *loops = count;
}

} // namespace

// The _X86 variants of every playback kernel (kernels.h).
KLA_PLAYBACK_KERNELS(KLA_PLAYBACK_DEFINITION, playStepwise, _X86)
