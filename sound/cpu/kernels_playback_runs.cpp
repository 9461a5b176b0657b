// Playback kernels that work run by run: the number of output units until the next boundary
// follows from the position, the accumulator and the step, so the units in between need no
// boundary test. At speed 1 a run is one bulk copy; a MOVE kind jumps over a run at once.
#include "sound/cpu/kernels.h"
#include "sound/cpu/playback_rules.h"

#include <math.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KLA_HAVE_GATHER 1
#endif

namespace {

#ifdef KLA_HAVE_GATHER
// Stereo frames at any speed, eight at a time. The eight lanes read (sum + lane * step) >> 16
// frames away. While those lie within 16 frames and the 16-frame window lies inside the wave's
// data [low, high), two loads and two permutes pick them; otherwise one gather does. Needs
// 7 * step + 0xFFFF to fit 32 bits. Returns units done.
template <bool Backward>
__attribute__((target("avx2"))) int32_t resampleFrames(uint8_t* out, const uint8_t* from,
                                                       uint64_t* sum, uint32_t step, int32_t units,
                                                       const uint8_t* low, const uint8_t* high) {
    const __m256i laneSteps =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i fifteen = _mm256_set1_epi32(15);
    const bool narrow = step <= 140434; // 7 * step + 0xFFFF < 16 frames
    uint64_t running = *sum;
    int32_t i = 0;
    for (; i + 8 <= units; i += 8) {
        intptr_t whole = static_cast<intptr_t>(running >> 16) * 4;
        __m256i fraction = _mm256_set1_epi32(static_cast<int32_t>(running & 0xFFFF));
        __m256i index = _mm256_srli_epi32(_mm256_add_epi32(fraction, laneSteps), 16);
        const uint8_t* base = Backward ? from - whole : from + whole;
        // The window's first frame: forwards the base, backwards 15 frames below it.
        const uint8_t* window = Backward ? base - 60 : base;
        __m256i frames;
        if (narrow && window >= low && window + 64 <= high) {
            if (Backward) index = _mm256_sub_epi32(fifteen, index);
            __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
            __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
            __m256i fromFirst = _mm256_permutevar8x32_epi32(first, index);
            __m256i fromSecond = _mm256_permutevar8x32_epi32(second, index);
            frames = _mm256_blendv_epi8(fromFirst, fromSecond, _mm256_cmpgt_epi32(index, seven));
        } else {
            if (Backward) index = _mm256_sub_epi32(_mm256_setzero_si256(), index);
            frames = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 4);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<intptr_t>(i) * 4), frames);
        running += static_cast<uint64_t>(step) * 8;
    }
    *sum = running;
    return i;
}

// Stereo frames backwards at speed 1: eight frames loaded at once and reversed in registers.
__attribute__((target("avx2"))) int32_t reverseFrames(uint8_t* out, const uint8_t* from,
                                                      int32_t units) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int32_t i = 0;
    for (; i + 8 <= units; i += 8) {
        const uint8_t* block = from - (static_cast<intptr_t>(i) + 7) * 4;
        __m256i frames = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<intptr_t>(i) * 4),
                            _mm256_permutevar8x32_epi32(frames, reverse));
    }
    return i;
}
#endif

// Output units until (and including) the advance that reaches the boundary; INT64_MAX when
// the position never moves.
template <int Unit, bool Backward>
int64_t unitsToBoundary(const KlaPlayRange& range, intptr_t pos, uint32_t acc, uint32_t step) {
    int64_t units;
    if (!Backward) {
        if (pos >= range.alignedEnd) return 1;
        units = (range.alignedEnd - pos + Unit - 1) / Unit;
    } else {
        if (pos < range.alignedStart) return 1;
        units = (pos - range.alignedStart) / Unit + 1;
    }
    if (step == 0) return INT64_MAX;
    int64_t need = units * 65536 - static_cast<int64_t>(acc);
    return (need + step - 1) / step;
}

template <int Unit, bool Copying, bool Backward>
void playRuns(void* dst, void* start, void** position, void* end, int32_t* loops, int32_t factor,
              int32_t nBytes) {
    int32_t remaining = nBytes / Unit;
    if (remaining <= 0) return;
    KlaPlayRange range = klaPlayRange(start, end, Unit);
    auto* out = static_cast<uint8_t*>(dst);
    intptr_t pos = reinterpret_cast<intptr_t>(*position);
    int32_t count = *loops;
    uint32_t acc = 0;
    uint32_t step = static_cast<uint32_t>(factor);
    while (remaining > 0) {
        int64_t run = unitsToBoundary<Unit, Backward>(range, pos, acc, step);
        int32_t units = run < remaining ? static_cast<int32_t>(run) : remaining;
        if (!Copying) {
            uint64_t total = acc + static_cast<uint64_t>(units) * step;
            intptr_t moved = static_cast<intptr_t>(total >> 16) * Unit;
            pos += Backward ? -moved : moved;
            acc = static_cast<uint32_t>(total & 0xFFFF);
        } else if (!Backward && step == 0x10000) {
            klaCopyWide(out, reinterpret_cast<const void*>(pos),
                        static_cast<int64_t>(units) * Unit);
            out += static_cast<size_t>(units) * Unit;
            pos += static_cast<intptr_t>(units) * Unit;
        } else {
            // Unit i comes from (acc + i*step) >> 16 units away: one running sum, no chain
            // through the position.
            auto* from = reinterpret_cast<const uint8_t*>(pos);
            uint64_t sum = acc;
            int32_t i = 0;
#ifdef KLA_HAVE_GATHER
            if (Unit == 4 && klaCpuFlags.avx2 && Backward && step == 0x10000) {
                i = reverseFrames(out, from, units);
                sum += static_cast<uint64_t>(i) * step;
                out += static_cast<intptr_t>(i) * Unit;
            } else if (Unit == 4 && klaCpuFlags.avx2 && step <= 0x10000000u) {
                i = resampleFrames<Backward>(out, from, &sum, step, units,
                                             reinterpret_cast<const uint8_t*>(range.start),
                                             reinterpret_cast<const uint8_t*>(range.end));
                out += static_cast<intptr_t>(i) * Unit;
            }
#endif
            for (; i < units; ++i) {
                intptr_t offset = static_cast<intptr_t>(sum >> 16) * Unit;
                memcpy(out, Backward ? from - offset : from + offset, Unit);
                out += Unit;
                sum += step;
            }
            intptr_t moved = static_cast<intptr_t>(sum >> 16) * Unit;
            pos += Backward ? -moved : moved;
            acc = static_cast<uint32_t>(sum & 0xFFFF);
        }
        remaining -= units;
        bool crossed = Backward ? pos < range.alignedStart : pos >= range.alignedEnd;
        if (crossed && !klaPassBoundary<Backward>(range, &pos, &count)) {
            if (Copying) memset(out, 0, static_cast<size_t>(remaining) * Unit);
            break;
        }
    }
    *position = reinterpret_cast<void*>(pos);
    *loops = count;
}

} // namespace

// The _RUNS variants of every playback kernel (kernels.h).
KLA_PLAYBACK_KERNELS(KLA_PLAYBACK_DEFINITION, playRuns, _RUNS)
