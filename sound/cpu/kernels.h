// The CPU module's internals: feature flags, the kernel slot table and every kernel variant.
// The exported KLA kernels (sound/kla.h) test their arguments and call the slots; tests call
// the variants directly to prove that they all give the same bytes.
#pragma once
#include <stdint.h>

// Start-up order: the CPU detection runs at this constructor priority, before the engine
// core's own start-up initialiser (which uses a later, larger number).
#define KLA_CPU_INIT_PRIORITY 101

struct KlaCpuFlags {
    int32_t fpu, tsc, cmov, mmx, mmx2, sse, sse2, now3d, now3d2;
    int32_t hasCpuid;
    int32_t avx2; // only for picking internal fast paths, not a reported feature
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
void COPYMP3FRAME_X86(void* start, void** position, void* end, void* src, int32_t nBytes);
void COPYSLICEMP3FRAME32_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes);
void COPYSLICEMP3FRAME16_X86(void* start, void** position, void* end, void* src, float speed,
                             int32_t nBytes);
void SCALEMP3FRAME_22_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n);
void SCALEMP3FRAME_21_16_X86(void* dst, const int32_t* left, const int32_t* right, int32_t n);
void SCALEMP3FRAME_12_16_X86(void* dst, const int32_t* mono, int32_t n);
void SCALEMP3FRAME_11_16_X86(void* dst, const int32_t* mono, int32_t n);

// Playback, one output unit at a time exactly as the rules read (the reference).
void COPYRIGHT16_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                     int32_t nBytes);
void COPYRIGHT32_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                     int32_t nBytes);
void MOVERIGHT16_X86(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
void MOVERIGHT32_X86(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
void COPYSLICERIGHT16_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                          float speed, int32_t nBytes);
void COPYSLICERIGHT32_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                          float speed, int32_t nBytes);
void COPYSLICELEFT16_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                         float speed, int32_t nBytes);
void COPYSLICELEFT32_X86(void* dst, void* start, void** position, void* end, int32_t* loops,
                         float speed, int32_t nBytes);
void MOVESLICERIGHT16_X86(void* start, void** position, void* end, int32_t* loops, float speed,
                          int32_t nBytes);
void MOVESLICERIGHT32_X86(void* start, void** position, void* end, int32_t* loops, float speed,
                          int32_t nBytes);
void MOVESLICELEFT16_X86(void* start, void** position, void* end, int32_t* loops, float speed,
                         int32_t nBytes);
void MOVESLICELEFT32_X86(void* start, void** position, void* end, int32_t* loops, float speed,
                         int32_t nBytes);

// ---- Fast playback (kernels_playback_runs.cpp) ------------------------------------------------
// Same results as the reference, but between two boundaries a whole run is handled at once:
// a bulk copy at speed 1, a jump for the MOVE kinds, a check-free loop for the other speeds.
void COPYRIGHT16_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                      int32_t nBytes);
void COPYRIGHT32_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                      int32_t nBytes);
void MOVERIGHT16_RUNS(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
void MOVERIGHT32_RUNS(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
void COPYSLICERIGHT16_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                           float speed, int32_t nBytes);
void COPYSLICERIGHT32_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                           float speed, int32_t nBytes);
void COPYSLICELEFT16_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                          float speed, int32_t nBytes);
void COPYSLICELEFT32_RUNS(void* dst, void* start, void** position, void* end, int32_t* loops,
                          float speed, int32_t nBytes);
void MOVESLICERIGHT16_RUNS(void* start, void** position, void* end, int32_t* loops, float speed,
                           int32_t nBytes);
void MOVESLICERIGHT32_RUNS(void* start, void** position, void* end, int32_t* loops, float speed,
                           int32_t nBytes);
void MOVESLICELEFT16_RUNS(void* start, void** position, void* end, int32_t* loops, float speed,
                          int32_t nBytes);
void MOVESLICELEFT32_RUNS(void* start, void** position, void* end, int32_t* loops, float speed,
                          int32_t nBytes);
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
