#include "tests/game_play/bot_fades.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {

constexpr int32_t kRate = 44100;
// A gain is read only where the music is this loud, so that rounding does not swamp it.
constexpr int32_t kLoudEnough = 1024;

int64_t framesOf(const StereoSignal& s) {
    return static_cast<int64_t>(s.samples.size() / 2);
}

int32_t sampleAt(const StereoSignal& s, int64_t frame, int32_t channel) {
    if (frame < 0 || frame >= framesOf(s)) return 0;
    return s.samples[static_cast<size_t>(2 * frame + channel)];
}

bool clipped(int32_t sample) {
    return sample >= 32767 || sample <= -32768;
}

// The music as it sounds at capture frame n when its frame 0 was at `at` and it loops.
int32_t loopedAt(const StereoSignal& music, int64_t at, int64_t n, int32_t channel) {
    const int64_t length = framesOf(music);
    if (length == 0 || n < at) return 0;
    return sampleAt(music, (n - at) % length, channel);
}

// The output without the jingle, and the music at full gain, over [from, to).
struct Traces {
    int64_t from = 0;
    std::vector<int32_t> out, music; // interleaved, two channels
    std::vector<bool> known;         // false where the capture clipped
};

// The traces over `count` frames from capture frame `from`: the capture less what `known` gives
// (the sounds placed to the frame), and `music` at full gain, both as functions of (frame,
// channel).
template <typename Known, typename Music>
Traces tracesOf(const StereoSignal& capture, int64_t from, int64_t count, Known known,
                Music music) {
    Traces t;
    t.from = from;
    for (int64_t i = 0; i < count; i++) {
        const int64_t n = from + i;
        bool whole = true;
        for (int32_t c = 0; c < 2; c++) {
            const int32_t sample = sampleAt(capture, n, c);
            whole = whole && !clipped(sample);
            t.out.push_back(sample - known(n, c));
            t.music.push_back(music(n, c));
        }
        t.known.push_back(whole);
    }
    return t;
}

int32_t at(const std::vector<int32_t>& v, int64_t i, int32_t c) {
    return v[static_cast<size_t>(2 * i + c)];
}

// Gain steps and the excess step over [first, last] of the traces (indices into them).
void measureAround(const Traces& t, int64_t first, int64_t last, FadeSeen* seen) {
    const int64_t size = static_cast<int64_t>(t.known.size());
    const int64_t from = first - kRate / 100 < 1 ? 1 : first - kRate / 100;
    const int64_t to = last + kRate / 100 >= size ? size - 1 : last + kRate / 100;
    double previous = -1.0;
    int64_t previousAt = -1;
    int32_t worstOut = 0, worstMusic = 0, peak = 0;
    for (int64_t i = from; i <= to; i++) {
        double sum = 0.0;
        int32_t used = 0;
        for (int32_t c = 0; c < 2; c++) {
            const int32_t m = at(t.music, i, c);
            if (abs(m) > peak) peak = abs(m);
            if (abs(m - at(t.music, i - 1, c)) > worstMusic)
                worstMusic = abs(m - at(t.music, i - 1, c));
            if (t.known[i] && t.known[i - 1]) {
                const int32_t step = abs(at(t.out, i, c) - at(t.out, i - 1, c));
                if (step > worstOut) worstOut = step;
            }
            if (t.known[i] && abs(m) >= kLoudEnough) {
                sum += static_cast<double>(at(t.out, i, c)) / m;
                used += 1;
            }
        }
        if (used == 0) continue;
        const double gain = sum / used;
        if (previousAt >= 0) {
            const double rate = fabs(gain - previous) / static_cast<double>(i - previousAt);
            if (rate > seen->steepest) seen->steepest = rate;
        }
        previous = gain;
        previousAt = i;
    }
    const int32_t excess = worstOut - worstMusic;
    seen->stepDb =
        excess > 0 && peak > 0 ? 20.0 * log10(static_cast<double>(excess) / peak) : -200.0;
}

} // namespace

int64_t firstSoundingFrame(const StereoSignal& signal) {
    for (size_t i = 0; i < signal.samples.size(); i++) {
        if (signal.samples[i] != 0) return static_cast<int64_t>(i / 2);
    }
    return -1;
}

int32_t measurePause(const StereoSignal& capture, const StereoSignal& music, int64_t musicAt,
                     const StereoSignal& jingle, const std::vector<JingleHeard>& jingles,
                     int64_t finaleNear, FadeSeen* seen) {
    const int64_t jingleFirst = firstSoundingFrame(jingle);
    if (jingleFirst < 0 || framesOf(music) == 0 || jingles.empty()) return 0;
    const int64_t size = framesOf(capture);
    // All jingles placed so far, summed as the mixer sums them.
    std::vector<int32_t> placed(static_cast<size_t>(2 * size), 0);
    const int64_t slack = 300;
    int64_t lag = -1;
    for (size_t e = 0; e < jingles.size(); e++) {
        // Its place: where, with it and those before taken out, every frame of its start is the
        // music at full gain or (past the pause) silence. Checked up to the next one's start.
        int64_t span = std::min<int64_t>(kRate * 3 / 10, framesOf(jingle) - jingleFirst);
        if (e + 1 < jingles.size())
            span = std::min(span, jingles[e + 1].near - jingles[e].near - 2 * slack);
        if (span < kRate / 100) return 0;
        const int32_t copies = jingles[e].copies;
        int64_t bestScore = -1;
        lag = -1;
        for (int64_t candidate = jingles[e].near - slack; candidate <= jingles[e].near + slack;
             candidate++) {
            int64_t score = 0;
            for (int64_t k = jingleFirst; k < jingleFirst + span; k++) {
                const int64_t n = candidate + k;
                if (n < 0 || n >= size) continue;
                int32_t full = 1, silent = 1;
                for (int32_t c = 0; c < 2; c++) {
                    const int32_t rest = sampleAt(capture, n, c) - placed[2 * n + c] -
                                         copies * sampleAt(jingle, k, c);
                    full &= rest == loopedAt(music, musicAt, n, c);
                    silent &= rest == 0;
                }
                score += full | silent;
            }
            if (score > bestScore) {
                bestScore = score;
                lag = candidate;
            }
        }
        if (bestScore < span * 8 / 10) {
            // Left in: harmless unless it still sounds where the pause is measured.
            printf("jingle %zu of %zu near frame %lld not placed: %lld of %lld frames fit\n", e + 1,
                   jingles.size(), static_cast<long long>(jingles[e].near),
                   static_cast<long long>(bestScore), static_cast<long long>(span));
            if (e + 1 == jingles.size()) return 0;
            continue;
        }
        for (int64_t k = 0; k < framesOf(jingle) && lag + k < size; k++) {
            if (lag + k < 0) continue;
            for (int32_t c = 0; c < 2; c++)
                placed[2 * (lag + k) + c] += copies * sampleAt(jingle, k, c);
        }
    }

    const int64_t from = lag - kRate / 5;
    Traces t = tracesOf(
        capture, from, finaleNear - from,
        [&](int64_t n, int32_t c) { return n >= 0 && n < size ? placed[2 * n + c] : 0; },
        [&](int64_t n, int32_t c) { return loopedAt(music, musicAt, n, c); });
    const int64_t count = static_cast<int64_t>(t.known.size());
    int64_t first = -1;
    for (int64_t i = 0; i < count && first < 0; i++) {
        if (t.known[i] &&
            (at(t.out, i, 0) != at(t.music, i, 0) || at(t.out, i, 1) != at(t.music, i, 1)))
            first = i;
    }
    if (first < 0) {
        printf("the music plays on at full gain until the finale\n");
        return 0;
    }
    // The fade is over where silence begins that lasts 10 ms (the finale starts later).
    int64_t silentFrom = -1, run = 0;
    for (int64_t i = first; i < count && silentFrom < 0; i++) {
        run = at(t.out, i, 0) == 0 && at(t.out, i, 1) == 0 ? run + 1 : 0;
        if (run == kRate / 100) silentFrom = i - run + 1;
    }
    if (silentFrom < 0) {
        printf("the music changes at frame %lld but never falls silent\n",
               static_cast<long long>(t.from + first));
        return 0;
    }
    seen->from = t.from + first;
    seen->frames = silentFrom - first;
    measureAround(t, first, silentFrom, seen);
    return 1;
}

int32_t measureResume(const StereoSignal& capture, const StereoSignal& music, int64_t from,
                      int64_t to, FadeSeen* seen) {
    const int64_t musicFirst = firstSoundingFrame(music);
    if (musicFirst < 0) return 0;
    int64_t sounding = -1;
    for (int64_t n = from; n < to && sounding < 0; n++) {
        if (sampleAt(capture, n, 0) != 0 || sampleAt(capture, n, 1) != 0) sounding = n;
    }
    if (sounding < 0) return 0;
    // Where the music's frame 0 went: past the fade-in, every frame is the music's.
    const int64_t span = kRate / 5;
    int64_t start = -1, bestScore = -1;
    for (int64_t candidate = sounding - musicFirst - 400; candidate <= sounding - musicFirst + 400;
         candidate++) {
        int64_t score = 0;
        for (int64_t n = sounding; n < sounding + span; n++) {
            score += sampleAt(capture, n, 0) == sampleAt(music, n - candidate, 0) &&
                     sampleAt(capture, n, 1) == sampleAt(music, n - candidate, 1);
        }
        if (score > bestScore) {
            bestScore = score;
            start = candidate;
        }
    }
    if (start < 0 || bestScore < span * 9 / 10) return 0;

    const int64_t count = kRate / 10 + kRate / 2;
    Traces t = tracesOf(
        capture, start - kRate / 10, count, [](int64_t, int32_t) { return 0; },
        [&](int64_t n, int32_t c) { return n >= start ? sampleAt(music, n - start, c) : 0; });
    int64_t first = -1, last = -1;
    for (int64_t i = 0; i < count; i++) {
        if (t.known[i] &&
            (at(t.out, i, 0) != at(t.music, i, 0) || at(t.out, i, 1) != at(t.music, i, 1))) {
            if (first < 0) first = i;
            last = i;
        }
    }
    const int64_t startIndex = start - t.from;
    if (first < 0) {
        // The music is silent wherever its gain still rose: nothing of the fade can be heard.
        seen->from = start;
        seen->frames = 0;
        measureAround(t, startIndex, startIndex + musicFirst, seen);
    } else {
        seen->from = t.from + first;
        seen->frames = last - first + 1;
        measureAround(t, first, last, seen);
    }
    return 1;
}
