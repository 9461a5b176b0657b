// Interpolating playback: the loop-count rule of the playback kernels, a position kept to 32
// fraction bits, and the signal around the position gathered into float planes block by block,
// so that the filters read plain arrays whatever seam, end or direction lies under their taps.
#include "sound/cpu/kernels.h"
#include "sound/cpu/resampler.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Float frames gathered per block (per channel), and most output frames per block.
constexpr int32_t kScratchFrames = 1024;
constexpr int32_t kMostPerBlock = 256;
// Most output frames per block when nothing is written (keeps count × step within 64 bits).
constexpr int32_t kMostPerMove = 1 << 16;
constexpr int32_t kMostPassesBehind = 1 << 30;

// The signal the sound plays at speed 1, in play order: pass 0 is the current one, passes
// 1 ... ahead - 1 follow, passes -1 ... -behind have been played.
struct PlayedSignal {
    const int16_t* data;
    int64_t length; // frames in the range
    int32_t channels;
    bool backward;
    int64_t ahead;
    int64_t behind;
};

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// `run` frames from `frame` on (backwards: downwards) into the planes, as floats, one at a time:
// the tail of a run, and the whole run where there is no SSE2.
template <int Channels, bool Backward>
void convertRunPlain(const int16_t* frame, int32_t run, float* const* planes, int32_t at) {
    float* first = planes[0] + at;
    float* second = planes[Channels - 1] + at;
    for (int32_t n = 0; n < run; ++n) {
        const int16_t* f = Backward ? frame - n * Channels : frame + n * Channels;
        first[n] = f[0];
        if (Channels == 2) second[n] = f[1];
    }
}

#if defined(__SSE2__)
// Four frames at a time with SSE2 (the compiler leaves the stereo split scalar): a stereo frame
// is one 32-bit lane, left in its low half; a mono frame one 16-bit lane. Converting a 16-bit
// sample to float is exact, so this gives the plain loop's values.
template <int Channels, bool Backward>
void convertRun(const int16_t* frame, int32_t run, float* const* planes, int32_t at) {
    float* first = planes[0] + at;
    float* second = planes[Channels - 1] + at;
    int32_t n = 0;
    for (; n + 4 <= run; n += 4) {
        // The four frames in play order.
        const int16_t* lowest = Backward ? frame - (n + 3) * Channels : frame + n * Channels;
        __m128i x;
        if (Channels == 2) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowest));
            if (Backward) x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
            __m128i left = _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
            __m128i right = _mm_srai_epi32(x, 16);
            _mm_storeu_ps(first + n, _mm_cvtepi32_ps(left));
            _mm_storeu_ps(second + n, _mm_cvtepi32_ps(right));
        } else {
            x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lowest));
            if (Backward) x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
            __m128i widened = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            _mm_storeu_ps(first + n, _mm_cvtepi32_ps(widened));
        }
    }
    const int16_t* rest = Backward ? frame - n * Channels : frame + n * Channels;
    convertRunPlain<Channels, Backward>(rest, run - n, planes, at + n);
}
#else
template <int Channels, bool Backward>
void convertRun(const int16_t* frame, int32_t run, float* const* planes, int32_t at) {
    convertRunPlain<Channels, Backward>(frame, run, planes, at);
}
#endif

// Frames from..from+count of the played signal as floats, one plane per channel.
void gather(const PlayedSignal& s, int64_t from, int32_t count, float* const* planes) {
    int32_t done = 0;
    while (done < count) {
        int64_t u = from + done;
        int64_t pass = floorDiv(u, s.length);
        int64_t index = u - pass * s.length;
        int64_t left = s.length - index;
        int32_t run = left < count - done ? static_cast<int32_t>(left) : count - done;
        bool audible = pass >= 0 ? pass < s.ahead : -pass <= s.behind;
        if (!audible) {
            for (int32_t c = 0; c < s.channels; ++c)
                memset(planes[c] + done, 0, static_cast<size_t>(run) * sizeof(float));
        } else {
            int64_t at = s.backward ? s.length - 1 - index : index;
            const int16_t* frame = s.data + at * s.channels;
            if (s.channels == 2)
                s.backward ? convertRun<2, true>(frame, run, planes, done)
                           : convertRun<2, false>(frame, run, planes, done);
            else
                s.backward ? convertRun<1, true>(frame, run, planes, done)
                           : convertRun<1, false>(frame, run, planes, done);
        }
        done += run;
    }
}

// The four weights of 4-point, third-order Lagrange interpolation at t between the second and
// third tap.
struct CubicWeights {
    float w[4];
};

CubicWeights cubicWeights(uint64_t position) {
    float t = static_cast<float>(static_cast<uint32_t>(position) >> 8) * (1.0f / 16777216.0f);
    float before = t + 1.0f, after = t - 1.0f, further = t - 2.0f;
    float half = 0.5f * before * further;
    float sixth = (1.0f / 6.0f) * t * after;
    return {{-sixth * further, half * after, -half * t, sixth * before}};
}

#if defined(__SSE2__)
// Both channels at once: the four products of each, summed (p0 + p2) + (p1 + p3) as below.
void cubicFilter(int16_t* dst, const float* const* planes, int32_t channels, uint32_t fraction,
                 uint64_t step, int32_t frames) {
    const float* left = planes[0];
    const float* right = planes[channels - 1];
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        CubicWeights c = cubicWeights(position);
        __m128 w = _mm_loadu_ps(c.w);
        __m128 l = _mm_mul_ps(w, _mm_loadu_ps(left + offset));
        __m128 r = _mm_mul_ps(w, _mm_loadu_ps(right + offset));
        __m128 halves = _mm_add_ps(_mm_unpacklo_ps(l, r), _mm_unpackhi_ps(l, r));
        __m128 sums = _mm_add_ps(halves, _mm_movehl_ps(halves, halves));
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(sums), _mm_setzero_si128());
        if (channels == 2) {
            int32_t both = _mm_cvtsi128_si32(packed);
            memcpy(dst + static_cast<size_t>(i) * 2, &both, 4);
        } else {
            dst[i] = static_cast<int16_t>(_mm_cvtsi128_si32(packed));
        }
    }
}
#else
int16_t toSample(float value) {
    if (value >= 32767.0f) return 32767;
    if (value <= -32768.0f) return -32768;
    float shifted = value + 12582912.0f;
    return static_cast<int16_t>(static_cast<int32_t>(shifted - 12582912.0f));
}

void cubicFilter(int16_t* dst, const float* const* planes, int32_t channels, uint32_t fraction,
                 uint64_t step, int32_t frames) {
    uint64_t position = fraction;
    for (int32_t i = 0; i < frames; ++i, position += step) {
        uint32_t offset = static_cast<uint32_t>(position >> 32);
        CubicWeights c = cubicWeights(position);
        for (int32_t ch = 0; ch < channels; ++ch) {
            const float* x = planes[ch] + offset;
            float sum = (c.w[0] * x[0] + c.w[2] * x[2]) + (c.w[1] * x[1] + c.w[3] * x[3]);
            dst[i * channels + ch] = toSample(sum);
        }
    }
}
#endif

} // namespace

void klaResample(int32_t unit, int32_t mode, KlaSincFilter filter, void* dst, void* start,
                 void** position, void* end, int32_t* loops, KlaResampleCursor* cursor, float speed,
                 int32_t nBytes) {
    int32_t channels = unit / 2;
    int32_t frames = nBytes / unit;
    if (frames <= 0) return;
    auto* first = static_cast<uint8_t*>(start);
    PlayedSignal signal;
    signal.data = reinterpret_cast<const int16_t*>(first);
    signal.length = (static_cast<uint8_t*>(end) - first) / unit;
    signal.channels = channels;
    signal.backward = speed < 0.0f;
    signal.ahead = *loops;
    signal.behind = cursor->passesBehind;
    if (signal.length <= 0 || signal.ahead <= 0) return;

    const KlaSincLevel* level = mode == kKlaResampleSinc ? klaSincLevelFor(speed) : nullptr;
    int32_t taps = level ? level->taps : 4;
    uint64_t step = klaResampleStep(speed);
    int64_t frame = (static_cast<uint8_t*>(*position) - first) / unit;
    // u: the position in the played signal; limit: the first frame past the last pass.
    int64_t u = signal.backward ? signal.length - 1 - frame : frame;
    int64_t limit = signal.length * signal.ahead;
    uint32_t fraction = cursor->fraction;

    auto* out = static_cast<int16_t*>(dst);
    float left[kScratchFrames], right[kScratchFrames];
    float* planes[2] = {left, right};
    int32_t done = 0;
    bool over = false;
    while (done < frames) {
        int32_t n = frames - done;
        int32_t most = out ? kMostPerBlock : kMostPerMove;
        if (n > most) n = most;
        if (out && step > 0) {
            // Every output's taps must fit the scratch.
            uint64_t room = static_cast<uint64_t>(kScratchFrames - taps) << 32;
            uint64_t fits = (room - 1 - fraction) / step + 1;
            if (fits < static_cast<uint64_t>(n)) n = static_cast<int32_t>(fits);
        }
        // Outputs before the last pass is over.
        int32_t audible = n;
        int64_t remaining = limit - u;
        if (remaining < (int64_t{1} << 31) && step > 0) {
            uint64_t need = (static_cast<uint64_t>(remaining) << 32) - fraction;
            uint64_t count = (need + step - 1) / step;
            if (count < static_cast<uint64_t>(audible)) audible = static_cast<int32_t>(count);
        }
        if (out && audible > 0) {
            uint64_t spread = (fraction + static_cast<uint64_t>(audible - 1) * step) >> 32;
            gather(signal, u - (taps / 2 - 1), static_cast<int32_t>(spread) + taps, planes);
            int16_t* to = out + static_cast<size_t>(done) * channels;
            if (level)
                filter(to, planes, channels, level, fraction, step, audible);
            else
                cubicFilter(to, planes, channels, fraction, step, audible);
        }
        uint64_t total = fraction + static_cast<uint64_t>(audible) * step;
        u += static_cast<int64_t>(total >> 32);
        fraction = static_cast<uint32_t>(total);
        done += audible;
        if (u >= limit) {
            over = true;
            break;
        }
        if (u >= signal.length) {
            // Passes played: the signal's passes are counted from the current one again.
            int64_t passes = u / signal.length;
            u -= passes * signal.length;
            limit -= passes * signal.length;
            signal.ahead -= passes;
            signal.behind += passes;
            if (signal.behind > kMostPassesBehind) signal.behind = kMostPassesBehind;
        }
    }
    if (over) {
        if (out && done < frames)
            memset(out + static_cast<size_t>(done) * channels, 0,
                   static_cast<size_t>(frames - done) * unit);
        *loops = 0;
        *position = signal.backward ? start : end;
        cursor->fraction = 0;
        cursor->passesBehind = static_cast<int32_t>(signal.behind);
        return;
    }
    *loops = static_cast<int32_t>(signal.ahead);
    int64_t at = signal.backward ? signal.length - 1 - u : u;
    *position = first + at * unit;
    cursor->fraction = fraction;
    cursor->passesBehind = static_cast<int32_t>(signal.behind);
}

void klaResampleMono(int32_t mode, void* dst, void* start, void** position, void* end,
                     int32_t* loops, KlaResampleCursor* cursor, float speed, int32_t nBytes) {
    klaResample(2, mode, klaKernelSlots.sincFilter, dst, start, position, end, loops, cursor, speed,
                nBytes);
}

void klaResampleStereo(int32_t mode, void* dst, void* start, void** position, void* end,
                       int32_t* loops, KlaResampleCursor* cursor, float speed, int32_t nBytes) {
    klaResample(4, mode, klaKernelSlots.sincFilter, dst, start, position, end, loops, cursor, speed,
                nBytes);
}
