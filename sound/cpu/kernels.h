// The CPU module's internals: feature flags, the kernel slot table and every kernel variant.
//
// A kernel call passes three layers. The exported kernel (kernel_exports.cpp, declared in
// sound/kla_kernels.h) tests its arguments and returns at once when a test fails. It then
// calls its slot in klaKernelSlots: a function pointer that klaSelectKernels (cpu_detect.cpp)
// fills once, when the library is loaded, with the variant that suits this processor. The
// variant does the work and relies on the tests above it. The engine calls the exported kernels
// (through the device kernel set, device_kernels.h), never a slot or a variant; tests call the
// variants directly to prove that they all give the same bytes.
//
// The names are those of the exported kernels: COPY writes the samples passed into the output,
// MOVE only advances the position; RIGHT plays forward and LEFT backward, so COPYRIGHT reads
// "copy, moving right"; SLICE plays at a speed; 16 and 32 are the unit (a 16-bit mono sample,
// a 32-bit stereo frame). A suffix names the variant: _X86 is the portable reference, one unit
// at a time exactly as the rules read (PAN16_LEFT and PAN16_RIGHT are references without a
// suffix). _RUNS, _MMX, _SSE, _SSE2 and _WIDE are faster variants and must equal the reference
// byte for byte (tests/cpu/kernel_equivalence_test.cpp).
#pragma once
#include <stdint.h>

#include "sound/cpu/resampler.h"

// Start-up order: the CPU detection runs at this constructor priority, before the engine
// core's own start-up initialiser (which uses a later, larger number).
#define KLA_CPU_INIT_PRIORITY 101

struct KlaCpuFlags {
    int32_t fpu, tsc, cmov, mmx, mmx2, sse, sse2, now3d, now3d2;
    int32_t hasCpuid;
    int32_t avx2; // only for picking internal fast paths, not a reported feature
    int32_t fma;  // the same
};
extern KlaCpuFlags klaCpuFlags;

// One function pointer per kernel export, filled once by the detection.
struct KlaKernelSlots {
    uint64_t (*cpuCounter)(void);
    void (*zero)(void* dst, int32_t nBytes);
    void (*zeroBuffer)(void* start, void** position, void* end, int32_t nBytes);
    void (*copy)(void* dst, void* src, int32_t nBytes);
    void (*mix16)(void* dst, void* srcA, void* srcB, int32_t nBytes);
    void (*scale16)(void* dst, void* src, float gain, int32_t nBytes);
    void (*pan16Left)(void* dst, const void* src, float gain, int32_t nBytes);
    void (*pan16Right)(void* dst, const void* src, float gain, int32_t nBytes);
    void (*copyRight16)(void* dst, void* start, void** position, void* end, int32_t* loops,
                        int32_t nBytes);
    void (*copyRight32)(void* dst, void* start, void** position, void* end, int32_t* loops,
                        int32_t nBytes);
    void (*moveRight16)(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
    void (*moveRight32)(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
    void (*copySliceRight16)(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
    void (*copySliceRight32)(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
    void (*copySliceLeft16)(void* dst, void* start, void** position, void* end, int32_t* loops,
                            float speed, int32_t nBytes);
    void (*copySliceLeft32)(void* dst, void* start, void** position, void* end, int32_t* loops,
                            float speed, int32_t nBytes);
    void (*moveSliceRight16)(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);
    void (*moveSliceRight32)(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);
    void (*moveSliceLeft16)(void* start, void** position, void* end, int32_t* loops, float speed,
                            int32_t nBytes);
    void (*moveSliceLeft32)(void* start, void** position, void* end, int32_t* loops, float speed,
                            int32_t nBytes);
    void (*copyMp3Frame)(void* start, void** position, void* end, void* src, int32_t nBytes);
    void (*copySliceMp3Frame32)(void* start, void** position, void* end, void* src, float speed,
                                int32_t nBytes);
    void (*copySliceMp3Frame16)(void* start, void** position, void* end, void* src, float speed,
                                int32_t nBytes);
    void (*scaleMp3Frame22)(void* dst, const int32_t* left, const int32_t* right, int32_t n);
    void (*scaleMp3Frame21)(void* dst, const int32_t* left, const int32_t* right, int32_t n);
    void (*scaleMp3Frame12)(void* dst, const int32_t* mono, int32_t n);
    void (*scaleMp3Frame11)(void* dst, const int32_t* mono, int32_t n);
    // Not an export: the sinc resampler's inner loop (resampler.h).
    KlaSincFilter sincFilter;
};
extern KlaKernelSlots klaKernelSlots;

// Fills the slot table from klaCpuFlags (the detection calls it; tests may re-run it).
void klaSelectKernels();
// The measured clock rate, waiting for the measurement if it still runs.
int32_t klaMeasuredMhz();

// 16.16 fixed-point factor of a gain or speed: nearest integer, saturated to int32, NaN = 0.
int32_t klaFixedFactor(float value);

// ---- Counters --------------------------------------------------------------------------------
uint64_t CPUCOUNTER_TSC();
uint64_t CPUCOUNTER_TIMER();

// ---- Plain reference kernels (kernels_plain.cpp) ----------------------------------------------
void ZERO_X86(void* dst, int32_t nBytes);
void ZEROBUFFER_X86(void* start, void** position, void* end, int32_t nBytes);
void COPY_X86(void* dst, void* src, int32_t nBytes);
void MIX16_X86(void* dst, void* srcA, void* srcB, int32_t nBytes);
void SCALE16_X86(void* dst, void* src, float gain, int32_t nBytes);
void PAN16_LEFT(void* dst, const void* src, float gain, int32_t nBytes);
void PAN16_RIGHT(void* dst, const void* src, float gain, int32_t nBytes);
// Stereo: the left samples scaled by leftGain, the right ones by rightGain (as SCALE16 scales).
void SCALE16_STEREO_X86(void* dst, const void* src, float leftGain, float rightGain,
                        int32_t nBytes);
void COPYMP3FRAME_X86(void* start, void** position, void* end, void* src, int32_t nBytes);
void COPYSLICEMP3FRAME32_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes);
void COPYSLICEMP3FRAME16_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes);
void SCALEMP3FRAME_22_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n);
void SCALEMP3FRAME_21_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n);
void SCALEMP3FRAME_12_16_X86(void* dst, const int32_t* mono, int32_t n);
void SCALEMP3FRAME_11_16_X86(void* dst, const int32_t* mono, int32_t n);

// ---- Playback kernels: the list -------------------------------------------------------------
// Every playback kernel once: its name, its kind (which parameters it takes), its unit in bytes
// and whether it plays backward. KLA_PLAYBACK_KERNELS(X, engine, suffix) calls
// X(engine, suffix, name, kind, unit, backward) for each; the variants below are declared and
// defined from it, each in one line.
#define KLA_PLAYBACK_KERNELS(X, engine, suffix)                                                    \
    X(engine, suffix, COPYRIGHT16, COPY, 2, false)                                                 \
    X(engine, suffix, COPYRIGHT32, COPY, 4, false)                                                 \
    X(engine, suffix, MOVERIGHT16, MOVE, 2, false)                                                 \
    X(engine, suffix, MOVERIGHT32, MOVE, 4, false)                                                 \
    X(engine, suffix, COPYSLICERIGHT16, COPY_AT_SPEED, 2, false)                                   \
    X(engine, suffix, COPYSLICERIGHT32, COPY_AT_SPEED, 4, false)                                   \
    X(engine, suffix, COPYSLICELEFT16, COPY_AT_SPEED, 2, true)                                     \
    X(engine, suffix, COPYSLICELEFT32, COPY_AT_SPEED, 4, true)                                     \
    X(engine, suffix, MOVESLICERIGHT16, MOVE_AT_SPEED, 2, false)                                   \
    X(engine, suffix, MOVESLICERIGHT32, MOVE_AT_SPEED, 4, false)                                   \
    X(engine, suffix, MOVESLICELEFT16, MOVE_AT_SPEED, 2, true)                                     \
    X(engine, suffix, MOVESLICELEFT32, MOVE_AT_SPEED, 4, true)

// Per kind: the parameters, whether samples are written, and the arguments a variant hands to
// its engine (output or null, the range, the step per output unit in 16.16, the byte count).
// clang-format off
#define KLA_PLAYBACK_PARAMS_COPY \
    void* dst, void* start, void** position, void* end, int32_t* loops, int32_t nBytes
#define KLA_PLAYBACK_PARAMS_MOVE \
    void* start, void** position, void* end, int32_t* loops, int32_t nBytes
#define KLA_PLAYBACK_PARAMS_COPY_AT_SPEED \
    void* dst, void* start, void** position, void* end, int32_t* loops, float speed, int32_t nBytes
#define KLA_PLAYBACK_PARAMS_MOVE_AT_SPEED \
    void* start, void** position, void* end, int32_t* loops, float speed, int32_t nBytes
// clang-format on
#define KLA_PLAYBACK_WRITES_COPY true
#define KLA_PLAYBACK_WRITES_MOVE false
#define KLA_PLAYBACK_WRITES_COPY_AT_SPEED true
#define KLA_PLAYBACK_WRITES_MOVE_AT_SPEED false
#define KLA_PLAYBACK_ARGS_COPY dst, start, position, end, loops, 0x10000, nBytes
#define KLA_PLAYBACK_ARGS_MOVE nullptr, start, position, end, loops, 0x10000, nBytes
#define KLA_PLAYBACK_ARGS_COPY_AT_SPEED                                                            \
    dst, start, position, end, loops, klaFixedFactor(fabsf(speed)), nBytes
#define KLA_PLAYBACK_ARGS_MOVE_AT_SPEED                                                            \
    nullptr, start, position, end, loops, klaFixedFactor(fabsf(speed)), nBytes

// X for the list: declares name##suffix (engine unused, may be empty).
#define KLA_PLAYBACK_DECLARATION(engine, suffix, name, kind, unit, backward)                       \
    void name##suffix(KLA_PLAYBACK_PARAMS_##kind);
// X for the list: defines name##suffix as one call of engine<unit, writes, backward>.
#define KLA_PLAYBACK_DEFINITION(engine, suffix, name, kind, unit, backward)                        \
    void name##suffix(KLA_PLAYBACK_PARAMS_##kind) {                                                \
        engine<unit, KLA_PLAYBACK_WRITES_##kind, backward>(KLA_PLAYBACK_ARGS_##kind);              \
    }

// ---- Playback, the reference (kernels_plain.cpp) ---------------------------------------------
// NAME_X86: one output unit at a time exactly as the rules read.
KLA_PLAYBACK_KERNELS(KLA_PLAYBACK_DECLARATION, , _X86)

// ---- Fast playback (kernels_playback_runs.cpp) ------------------------------------------------
// NAME_RUNS: the same results as the reference, but between two boundaries a whole run is
// handled at once: a bulk copy at speed 1, a jump for the MOVE kinds, a check-free loop for the
// other speeds.
KLA_PLAYBACK_KERNELS(KLA_PLAYBACK_DECLARATION, , _RUNS)

// ---- Fast fills (kernels_fill.cpp) -------------------------------------------------------------
// Ring fill in whole pieces instead of byte by byte.
void ZEROBUFFER_RUNS(void* start, void** position, void* end, int32_t nBytes);
// Fill through the C library's tuned fill (wide or string stores).
void ZERO_WIDE(void* dst, int32_t nBytes);

// ---- MMX and SSE variants and wide paths (kernels_simd.cpp) ----------------------------------
void COPY_MMX(void* dst, void* src, int32_t nBytes);
void COPY_SSE(void* dst, void* src, int32_t nBytes);
void MIX16_MMX(void* dst, void* srcA, void* srcB, int32_t nBytes);
void SCALE16_SSE2(void* dst, void* src, float gain, int32_t nBytes);
void PAN16_LEFT_SSE2(void* dst, const void* src, float gain, int32_t nBytes);
void PAN16_RIGHT_SSE2(void* dst, const void* src, float gain, int32_t nBytes);
void SCALE16_STEREO_SSE2(void* dst, const void* src, float leftGain, float rightGain,
                         int32_t nBytes);

// The paths the variants above pick between, reachable for the equivalence tests.
void klaCopyMmxBlocks(void* dst, const void* src, int32_t nBytes);     // MMX registers only
void klaCopySseStreaming(void* dst, const void* src, int32_t nBytes);  // MOVNTQ blocks only
void klaCopyWide(void* dst, const void* src, int64_t nBytes);          // cached, widest registers
void klaCopyWideStreaming(void* dst, const void* src, int64_t nBytes); // 16-byte NT stores
void klaMix16MmxOnly(void* dst, const void* srcA, const void* srcB, int32_t nBytes);
void klaMix16Wide(void* dst, const void* srcA, const void* srcB, int32_t nBytes);
// Below this size COPY_SSE keeps the copy in the cache; above it the stores bypass the cache.
extern int64_t klaStreamingCopyThreshold;
// From this size on the cached copy hands over to the C library's copy.
extern int64_t klaLibraryCopyThreshold;
