// The interpolating resampler: plays a sound at a speed other than ±1 by reading between its
// frames, either with a 4-point cubic or with a band-limited windowed sinc from precomputed
// polyphase tables.
//
// The signal read is the one the sound plays at speed 1: the range [start, end) pass after
// pass. A tap ahead of the position reads across the range's end into the next pass while
// passes remain, else silence; a tap behind it reads the previous pass's end once a pass has
// been played, else silence. Nothing outside [start, end) is ever read. The place between two
// frames is kept in 32.32 fixed point across calls, so the position after n output frames is
// exactly the start + n × speed (speed as a float, taken to 32 fraction bits).
#pragma once
#include <stdint.h>

// Values of KLA_RESAMPLER_CUBIC and KLA_RESAMPLER_SINC (kla.h).
constexpr int32_t kKlaResampleCubic = 1;
constexpr int32_t kKlaResampleSinc = 2;

// What a sound's byte position cannot hold: the fraction of a frame beyond it in the play
// direction (of 2^32), and how many passes have been played before the current one
// (saturating), which says how far back taps may read across the range's start.
struct KlaResampleCursor {
    uint32_t fraction;
    int32_t passesBehind;
};

// The sinc tables: kKlaSincPhases phases between two frames, linearly interpolated. Level k
// serves speeds up to its stretch (taps / kKlaSincBaseTaps); above the last level the cutoff
// stays where that level puts it.
constexpr int32_t kKlaSincBaseTaps = 24;
constexpr int32_t kKlaSincLevels = 10;   // 24, 32, ..., 96 taps: stretch 1 ... 4
constexpr int32_t kKlaSincPhaseBits = 8; // 256 phases
constexpr int32_t kKlaSincPhases = 1 << kKlaSincPhaseBits;
// Cutoff (of the input rate, at stretch 1) and Kaiser beta of the prototype: about -87 dB from
// half the rate on, -3 dB at 0.359 of the rate.
constexpr double kKlaSincCutoff = 0.38;
constexpr double kKlaSincKaiserBeta = 8.5;

struct KlaSincLevel {
    int32_t taps;   // a multiple of 8
    double stretch; // the cutoff is kKlaSincCutoff / stretch
    // kKlaSincPhases rows of 2 × taps floats: the coefficients at the phase, then the step to
    // the next phase's coefficients. Tap j of a row weighs the frame (taps / 2 - 1 - j) frames
    // behind the position's frame, so tap 0 is the oldest.
    const float* rows;
};

// Builds the tables once (allocates; call before the mixer may need them: KLA_INIT does).
void klaPrepareResampler();
// The level for a speed (magnitude); klaPrepareResampler must have run.
const KlaSincLevel* klaSincLevelFor(float speed);
const KlaSincLevel* klaSincLevel(int32_t index);

// Step per output frame in 32.32 fixed point: |speed| × 2^32, rounded to nearest.
uint64_t klaResampleStep(float speed);

// The inner loop of the sinc mode: frames output frames from planar float input (one plane per
// channel, 1 or 2). Output i reads taps at planes[c][o_i ... o_i + taps) with
// o_i = (fraction + i × step) >> 32 and weighs them by the row of its phase. Writes int16
// (interleaved) rounded to nearest even and saturated. Summation order, fixed so that every
// variant but FMA gives the same bytes: eight partial sums (tap j into sum j % 8), each product and
// sum rounded separately (no fused multiply-add), then (s0+s4, s1+s5, s2+s6, s3+s7), then
// pairwise (0+2, 1+3), then the two.
typedef void (*KlaSincFilter)(int16_t* dst, const float* const* planes, int32_t channels,
                              const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                              int32_t frames);
void klaSincFilter_X86(int16_t* dst, const float* const* planes, int32_t channels,
                       const KlaSincLevel* level, uint32_t fraction, uint64_t step, int32_t frames);
void klaSincFilter_SSE2(int16_t* dst, const float* const* planes, int32_t channels,
                        const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                        int32_t frames);
void klaSincFilter_AVX2(int16_t* dst, const float* const* planes, int32_t channels,
                        const KlaSincLevel* level, uint32_t fraction, uint64_t step,
                        int32_t frames);
// The AVX2 loop with fused multiply-adds: within 1 of the reference's samples, not always equal.
void klaSincFilter_FMA(int16_t* dst, const float* const* planes, int32_t channels,
                       const KlaSincLevel* level, uint32_t fraction, uint64_t step, int32_t frames);

// Plays (dst not null) or advances (dst null) a sound by nBytes of output, like the playback
// kernels (kernels.h) but interpolating: same loop-count rule, same end (the rest of dst is
// zeros once the last pass is over, the position then stays on the range's edge). Unit 2
// (mono) or 4 (stereo); start, end and *position on whole units with *position inside
// [start, end). The filter is the variant to use for the sinc mode.
void klaResample(int32_t unit, int32_t mode, KlaSincFilter filter, void* dst, void* start,
                 void** position, void* end, int32_t* loops, KlaResampleCursor* cursor, float speed,
                 int32_t nBytes);

// klaResample on the device's unit with the chosen sinc variant (the device kernel set's
// resample role).
void klaResampleMono(int32_t mode, void* dst, void* start, void** position, void* end,
                     int32_t* loops, KlaResampleCursor* cursor, float speed, int32_t nBytes);
void klaResampleStereo(int32_t mode, void* dst, void* start, void** position, void* end,
                       int32_t* loops, KlaResampleCursor* cursor, float speed, int32_t nBytes);
