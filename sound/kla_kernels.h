/* libkla: processor probes and sample kernels.
 *
 * Included by kla.h; not needed for ordinary playback. These are the building blocks the mixer,
 * the loaders and the stream use, exported for programs that process samples themselves. None
 * of them needs KLA_INIT, none keeps state, allocates or reports an error, and all of them may
 * be called from any thread at the same time, as long as two threads never work on the same
 * buffers, positions or loop counts at once.
 *
 * Processor probes
 * ----------------
 * The processor is examined once when the library is loaded, before the program's main(); the
 * fastest variant of each kernel is chosen then. All variants give identical results. */
#ifndef KLA_KERNELS_H
#define KLA_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KLA_API
#if defined(__GNUC__)
#define KLA_API __attribute__((visibility("default")))
#else
#define KLA_API
#endif
#endif

/* Feature flags of the processor, 1 = present, 0 = absent. ISFPU is always 1. MMX2, 3DNOW and
 * 3DNOW2 come from the extended (AMD) feature bits. */
KLA_API int32_t ISFPU(void);
KLA_API int32_t ISTSC(void);
KLA_API int32_t ISCMOV(void);
KLA_API int32_t ISMMX(void);
KLA_API int32_t ISMMX2(void);
KLA_API int32_t ISSSE(void);
KLA_API int32_t ISSSE2(void);
KLA_API int32_t IS3DNOW(void);
KLA_API int32_t IS3DNOW2(void);
/* The processor's clock rate in MHz, measured over one second on a thread of the library's own
 * that starts when the library is loaded. A call within that first second waits until the
 * measurement is done. 0 when it could not be measured. */
KLA_API int32_t MHZ(void);
/* The processor's time-stamp counter (ticks since an arbitrary point); without one, the wall
 * clock in units of 1 / (MHZ() * 1e6) seconds. */
KLA_API uint64_t CPUCOUNTER(void);

/* Sample kernels
 * --------------
 * Samples are signed 16-bit, native (little-endian) order, stereo frames interleaved left,
 * right. Every count is a number of BYTES (nBytes), not of samples. "saturate" means clamping
 * to -32768 ... 32767. Arguments "by reference" (void** position, int32_t* loops) are read on
 * entry and written back on return.
 *
 * Each kernel first tests its arguments as listed and returns without touching memory when a
 * test fails; beyond that it does nothing when its count of whole units is 0. Pointers the
 * test does not mention are not checked: they must be valid for nBytes. */

/* Writes nBytes zero bytes at dst. Needs nBytes > 1 and dst. */
KLA_API void ZERO(void* dst, int32_t nBytes);
/* Clears nBytes bytes of the ring buffer [start, end) from *position on, wrapping from end to
 * start; the new position is written back. Needs nBytes > 0 and start. */
KLA_API void ZEROBUFFER(void* start, void** position, void* end, int32_t nBytes);
/* Copies nBytes bytes from src to dst (they must not overlap). Needs nBytes > 1, dst, src. */
KLA_API void COPY(void* dst, void* src, int32_t nBytes);
/* dst[i] = saturate(srcA[i] + srcB[i]) per sample; dst may be srcA. Needs nBytes > 1 and even,
 * and all three pointers. */
KLA_API void MIX16(void* dst, void* srcA, void* srcB, int32_t nBytes);
/* dst[i] = saturate(floor(src[i] * F / 65536)) with F = gain * 65536 rounded to an integer
 * (truncating, not rounding, the product; any gain, a negative one inverts). dst may be src.
 * Needs nBytes > 1 and even, dst and src. */
KLA_API void SCALE16(void* dst, void* src, float gain, int32_t nBytes);
/* Stereo frames: scales the left samples by leftGain (as SCALE16) and copies the right ones, or,
 * when leftGain is exactly 1.0, scales the right ones by rightGain. Does nothing unless one of
 * the two gains is exactly 1.0 and nBytes is positive and even. dst may be src. */
KLA_API void PAN16(void* dst, const void* src, float leftGain, float rightGain, int32_t nBytes);

/* Playback kernels: move a play position through sample data [start, end) and, for the COPY
 * kinds, write the samples passed into dst (nBytes bytes of output); the MOVE kinds only
 * advance. "16" works on 2-byte units (mono), "32" on 4-byte units (stereo frames).
 * - RIGHT plays forward, LEFT backward. Without SLICE the speed is 1 (one unit per unit).
 * - SLICE: the step per output unit is |speed| in 16.16 fixed point, accumulated within the
 *   call; each output unit repeats the unit at the position (no interpolation), and the
 *   fraction left at the end of the call is dropped.
 * - *loops counts the passes still to play, including the current one; the caller passes at
 *   least 1. At the end of the data (forward) or below its start (backward) *loops drops by 1;
 *   while it stays above 0 the position wraps, carrying the overshoot into the next pass. When
 *   it reaches 0 the COPY kinds fill the rest of dst with zeros, and the position stays where
 *   it stopped.
 * Tests: COPYRIGHT* need nBytes > 0; MOVERIGHT16 nBytes > 1 and even, MOVERIGHT32 nBytes > 1
 * and a multiple of 4; *SLICE*16 nBytes > 1 and even, *SLICE*32 nBytes > 3 and a multiple of
 * 4; *SLICERIGHT* need speed > 0, *SLICELEFT* speed < 0. */
KLA_API void COPYRIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                         int32_t nBytes);
KLA_API void COPYRIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                         int32_t nBytes);
KLA_API void MOVERIGHT16(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
KLA_API void MOVERIGHT32(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
KLA_API void COPYSLICERIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                              float speed, int32_t nBytes);
KLA_API void COPYSLICERIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                              float speed, int32_t nBytes);
KLA_API void COPYSLICELEFT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
KLA_API void COPYSLICELEFT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                             float speed, int32_t nBytes);
KLA_API void MOVESLICERIGHT16(void* start, void** position, void* end, int32_t* loops, float speed,
                              int32_t nBytes);
KLA_API void MOVESLICERIGHT32(void* start, void** position, void* end, int32_t* loops, float speed,
                              int32_t nBytes);
KLA_API void MOVESLICELEFT16(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);
KLA_API void MOVESLICELEFT32(void* start, void** position, void* end, int32_t* loops, float speed,
                             int32_t nBytes);

/* Ring-buffer writers (the MP3 stream's): copy nBytes / 4 four-byte words from src into the ring
 * [start, end) at *position, wrapping at end; or, SLICE, write nBytes bytes of output units (4 or
 * 2 bytes) while stepping through src at speed (> 0, 16.16 fixed point, no interpolation). No
 * argument test: the caller must pass at least one unit and valid pointers. */
KLA_API void COPYMP3FRAME(void* start, void** position, void* end, void* src, int32_t nBytes);
KLA_API void COPYSLICEMP3FRAME32(void* start, void** position, void* end, void* src, float speed,
                                 int32_t nBytes);
KLA_API void COPYSLICEMP3FRAME16(void* start, void** position, void* end, void* src, float speed,
                                 int32_t nBytes);

/* libmad output (32-bit fixed point, 28 fraction bits) to 16-bit PCM, nSamples per channel: each
 * value is clipped to full scale and shifted right by 13 (no rounding or dither). 22: stereo in,
 * stereo out; 21: stereo in, mono out as a QUARTER of left + right (not the average); 12: mono
 * in, the same sample on both channels; 11: mono in, mono out. No argument test: nSamples must
 * be at least 1 and the pointers valid. */
KLA_API void SCALEMP3FRAME_22_16(void* dst, const int32_t* left, const int32_t* right,
                                 int32_t nSamples);
KLA_API void SCALEMP3FRAME_21_16(void* dst, const int32_t* left, const int32_t* right,
                                 int32_t nSamples);
KLA_API void SCALEMP3FRAME_12_16(void* dst, const int32_t* mono, int32_t nSamples);
KLA_API void SCALEMP3FRAME_11_16(void* dst, const int32_t* mono, int32_t nSamples);

#ifdef __cplusplus
}
#endif

#endif
