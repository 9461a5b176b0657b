// The exported kernels: each tests its arguments and calls its slot; a failed test returns
// at once without touching memory.
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

namespace {
// Bit 0 clear means a whole number of 2-byte samples. For example, 6 passes and 7 fails.
inline bool isEven(int32_t n) {
    return (n & 1) == 0;
}
// Low two bits clear means a whole number of 4-byte stereo frames. For example, 12 passes and 10
// fails.
inline bool isWordMultiple(int32_t n) {
    return (n & 3) == 0;
}
} // namespace

// A count of 0 or 1 returns without writing, and so does a null dst, so a single byte is never
// cleared through this export.
void ZERO(void* dst, int32_t nBytes) {
    if (nBytes > 1 && dst) klaKernelSlots.zero(dst, nBytes);
}

// Only start and the count are tested. The slot clears nBytes around the ring from *position and
// stores the new position back through it.
void ZEROBUFFER(void* start, void** position, void* end, int32_t nBytes) {
    if (nBytes > 0 && start) klaKernelSlots.zeroBuffer(start, position, end, nBytes);
}

// Both pointers must be non-null and the count at least 2. Otherwise nothing is copied.
void COPY(void* dst, void* src, int32_t nBytes) {
    if (nBytes > 1 && dst && src) klaKernelSlots.copy(dst, src, nBytes);
}

// The count must be even and at least 2, so every sample is whole. A null in any of the three
// buffers skips the mix.
void MIX16(void* dst, void* srcA, void* srcB, int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && dst && srcA && srcB)
        klaKernelSlots.mix16(dst, srcA, srcB, nBytes);
}

// These are the same tests as MIX16. The gain reaches the slot unchecked, and the slot turns it
// into a 16.16 factor.
void SCALE16(void* dst, void* src, float gain, int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && dst && src) klaKernelSlots.scale16(dst, src, gain, nBytes);
}

// Stereo pan: one channel is scaled and the other kept. dst and src go to the slot without a null
// test.
void PAN16(void* dst, const void* src, float leftGain, float rightGain, int32_t nBytes) {
    if (nBytes <= 0 || !isEven(nBytes)) return;
    // At most one gain may differ from 1. With both away from 1, the call writes nothing.
    if (leftGain != 1.0f && rightGain != 1.0f) return;
    // A left gain other than 1 scales the left samples. Otherwise the right side takes rightGain,
    // so with both gains at 1 the right slot runs with gain 1.
    if (leftGain != 1.0f)
        klaKernelSlots.pan16Left(dst, src, leftGain, nBytes);
    else
        klaKernelSlots.pan16Right(dst, src, rightGain, nBytes);
}

// Only the count is tested. A count below one unit leaves the slot no whole unit to play.
void COPYRIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                 int32_t nBytes) {
    if (nBytes > 0) klaKernelSlots.copyRight16(dst, start, position, end, loops, nBytes);
}

void COPYRIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                 int32_t nBytes) {
    if (nBytes > 0) klaKernelSlots.copyRight32(dst, start, position, end, loops, nBytes);
}

// The MOVE kinds write no samples and only advance *position and *loops. The count must be whole
// 2-byte samples.
void MOVERIGHT16(void* start, void** position, void* end, int32_t* loops, int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes))
        klaKernelSlots.moveRight16(start, position, end, loops, nBytes);
}

// This is the same rule as MOVERIGHT16, applied to 4-byte frames.
void MOVERIGHT32(void* start, void** position, void* end, int32_t* loops, int32_t nBytes) {
    if (nBytes > 1 && isWordMultiple(nBytes))
        klaKernelSlots.moveRight32(start, position, end, loops, nBytes);
}

// Forward play at speed needs a positive speed. NaN fails as well, because the comparison is
// false.
void COPYSLICERIGHT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                      float speed, int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && speed > 0)
        klaKernelSlots.copySliceRight16(dst, start, position, end, loops, speed, nBytes);
}

// A count above 3 that is a multiple of 4 means at least one whole frame.
void COPYSLICERIGHT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                      float speed, int32_t nBytes) {
    if (nBytes > 3 && isWordMultiple(nBytes) && speed > 0)
        klaKernelSlots.copySliceRight32(dst, start, position, end, loops, speed, nBytes);
}

// Backward kernels require a negative speed. The playback engine is then handed its magnitude,
// through fabsf.
void COPYSLICELEFT16(void* dst, void* start, void** position, void* end, int32_t* loops,
                     float speed, int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && speed < 0)
        klaKernelSlots.copySliceLeft16(dst, start, position, end, loops, speed, nBytes);
}

void COPYSLICELEFT32(void* dst, void* start, void** position, void* end, int32_t* loops,
                     float speed, int32_t nBytes) {
    if (nBytes > 3 && isWordMultiple(nBytes) && speed < 0)
        klaKernelSlots.copySliceLeft32(dst, start, position, end, loops, speed, nBytes);
}

// Skipping at speed has the same tests as copying at speed, only without a dst.
void MOVESLICERIGHT16(void* start, void** position, void* end, int32_t* loops, float speed,
                      int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && speed > 0)
        klaKernelSlots.moveSliceRight16(start, position, end, loops, speed, nBytes);
}

void MOVESLICERIGHT32(void* start, void** position, void* end, int32_t* loops, float speed,
                      int32_t nBytes) {
    if (nBytes > 3 && isWordMultiple(nBytes) && speed > 0)
        klaKernelSlots.moveSliceRight32(start, position, end, loops, speed, nBytes);
}

void MOVESLICELEFT16(void* start, void** position, void* end, int32_t* loops, float speed,
                     int32_t nBytes) {
    if (nBytes > 1 && isEven(nBytes) && speed < 0)
        klaKernelSlots.moveSliceLeft16(start, position, end, loops, speed, nBytes);
}

void MOVESLICELEFT32(void* start, void** position, void* end, int32_t* loops, float speed,
                     int32_t nBytes) {
    if (nBytes > 3 && isWordMultiple(nBytes) && speed < 0)
        klaKernelSlots.moveSliceLeft32(start, position, end, loops, speed, nBytes);
}

// The MP3 frame exports test nothing and pass every argument straight to their slot.
void COPYMP3FRAME(void* start, void** position, void* end, void* src, int32_t nBytes) {
    klaKernelSlots.copyMp3Frame(start, position, end, src, nBytes);
}

void COPYSLICEMP3FRAME32(void* start, void** position, void* end, void* src, float speed,
                         int32_t nBytes) {
    klaKernelSlots.copySliceMp3Frame32(start, position, end, src, speed, nBytes);
}

void COPYSLICEMP3FRAME16(void* start, void** position, void* end, void* src, float speed,
                         int32_t nBytes) {
    klaKernelSlots.copySliceMp3Frame16(start, position, end, src, speed, nBytes);
}

// The digits give source and device channels, as the reference variants do: 22 is stereo to
// stereo, 21 stereo to mono, 12 mono to stereo, 11 mono to mono.
void SCALEMP3FRAME_22_16(void* dst, const int32_t* left, const int32_t* right, int32_t nSamples) {
    klaKernelSlots.scaleMp3Frame22(dst, left, right, nSamples);
}

void SCALEMP3FRAME_21_16(void* dst, const int32_t* left, const int32_t* right, int32_t nSamples) {
    klaKernelSlots.scaleMp3Frame21(dst, left, right, nSamples);
}

void SCALEMP3FRAME_12_16(void* dst, const int32_t* mono, int32_t nSamples) {
    klaKernelSlots.scaleMp3Frame12(dst, mono, nSamples);
}

void SCALEMP3FRAME_11_16(void* dst, const int32_t* mono, int32_t nSamples) {
    klaKernelSlots.scaleMp3Frame11(dst, mono, nSamples);
}
