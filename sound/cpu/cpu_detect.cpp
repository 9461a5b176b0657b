// Processor detection at program start: feature flags, the clock-rate measurement and the
// kernel slot table. Runs as a start-up initialiser at priority KLA_CPU_INIT_PRIORITY (101), so
// the table is filled before the engine core's own initialiser and before main.
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

#include "runtime/clock.h"
#include "runtime/sleep.h"
#include "runtime/thread.h"

#include <atomic>
#include <math.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KLA_X86 1
#endif

KlaCpuFlags klaCpuFlags;
KlaKernelSlots klaKernelSlots;

namespace {

// The one-second measurement runs on a thread of its own so that it never delays start-up.
enum MeasureState : int32_t { measureIdle, measureRunning, measureDone };
// Read without the lock on klaMeasuredMhz's fast path; changes to it are made under measureLock.
std::atomic<int32_t> measureState{measureIdle};
std::atomic<int32_t> measuredMhz{0};
// The process that started the measuring thread; klaMeasuredMhz compares it with getpid to notice
// a forked child.
pid_t measureProcess;
pthread_mutex_t measureLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t measureFinished = PTHREAD_COND_INITIALIZER;

bool cpuidPresent() {
#if defined(__x86_64__)
    uint64_t before, after;
    // Step over the red zone: the compiler may keep locals below the stack pointer.
    __asm__ volatile("sub $128, %%rsp\n\t"
                     "pushfq\n\t"
                     "pop %0\n\t"
                     "mov %0, %1\n\t"
                     "xor $0x200000, %1\n\t"
                     "push %1\n\t"
                     "popfq\n\t"
                     "pushfq\n\t"
                     "pop %1\n\t"
                     "push %0\n\t"
                     "popfq\n\t"
                     "add $128, %%rsp"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
    // Bit 21 of the flags register was flipped, written back and read again, then the original
    // flags were restored; CPUID exists when the flip held.
    return ((before ^ after) & 0x200000) != 0;
#elif defined(__i386__)
    uint32_t before, after;
    __asm__ volatile("pushfl\n\t"
                     "pop %0\n\t"
                     "mov %0, %1\n\t"
                     "xor $0x200000, %1\n\t"
                     "push %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "pop %1\n\t"
                     "push %0\n\t"
                     "popfl"
                     : "=&r"(before), "=&r"(after)
                     :
                     : "cc", "memory");
    return ((before ^ after) & 0x200000) != 0;
#else
    return false;
#endif
}

int32_t measureWithCounter() {
    double t0 = rtClockSeconds();
    uint64_t c0 = CPUCOUNTER_TSC();
    // Sleep through most of the second, then watch the clock for the exact end: the counter
    // runs on either way, and a busy second would take a core from the program.
    rtSleepMs(990);
    double elapsed;
    do {
        elapsed = rtClockSeconds() - t0;
    } while (elapsed < 1.0);
    uint64_t c1 = CPUCOUNTER_TSC();
    // 3000000000 ticks over 1.002 s give 3000 mega-ticks; 3000 / 1.002 rounds to 2994 MHz.
    uint64_t megaTicks = (c1 - c0) / 1000000u;
    return static_cast<int32_t>(llround(static_cast<double>(megaTicks) / elapsed));
}

int32_t measureWithCountdown() {
    double t0 = rtClockSeconds();
    volatile uint32_t counter = 44444444u;
    while (counter != 0) counter = counter - 1;
    double elapsed = rtClockSeconds() - t0;
    // A clock too coarse to see the loop reports 0 s; 1e-6 keeps the division finite.
    if (elapsed <= 0.0) elapsed = 1e-6;
    return static_cast<int32_t>(floor(100.0 / elapsed));
}

int32_t runMeasurement() {
    return klaCpuFlags.tsc ? measureWithCounter() : measureWithCountdown();
}

void finishMeasurement(int32_t mhz) {
    pthread_mutex_lock(&measureLock);
    // The value is stored before the state, under the lock, so a waiter that sees measureDone
    // reads the final value.
    measuredMhz.store(mhz);
    measureState.store(measureDone);
    pthread_cond_broadcast(&measureFinished);
    pthread_mutex_unlock(&measureLock);
}

void measureThread(void*) {
    finishMeasurement(runMeasurement());
}

void startMeasurement() {
    measureProcess = getpid();
    // Running is set before the thread exists, so a klaMeasuredMhz call made in between waits. If
    // the thread cannot start, the measurement runs here and delays start-up by about a second.
    measureState.store(measureRunning);
    RtThread thread;
    if (rtThreadStart(&thread, measureThread, nullptr))
        rtThreadDetach(&thread);
    else
        finishMeasurement(runMeasurement());
}

void detectCpu() {
    klaCpuFlags = KlaCpuFlags{};
    if (cpuidPresent()) {
        klaCpuFlags.hasCpuid = 1;
        klaCpuFlags.fpu = 1;
#ifdef KLA_X86
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid(1, a, b, c, d);
        klaCpuFlags.tsc = (d >> 4) & 1;
        klaCpuFlags.cmov = (d >> 15) & 1;
        klaCpuFlags.mmx = (d >> 23) & 1;
        klaCpuFlags.sse = (d >> 25) & 1;
        klaCpuFlags.sse2 = (d >> 26) & 1;
        __cpuid(0x80000000u, a, b, c, d);
        // Leaf 0x80000000 reports the highest extended leaf in eax; 0x80000001 is read only when
        // the top bit is set and the low byte is nonzero.
        if ((a & 0x80000000u) && (a & 0xFFu)) {
            __cpuid(0x80000001u, a, b, c, d);
            klaCpuFlags.mmx2 = (d >> 22) & 1;
            klaCpuFlags.now3d = (d >> 31) & 1;
            klaCpuFlags.now3d2 = (d >> 30) & 1;
        }
        __builtin_cpu_init();
        klaCpuFlags.avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
        klaCpuFlags.fma = __builtin_cpu_supports("fma") ? 1 : 0;
#endif
        // With CPUID but no counter, no measurement starts, so measureState stays idle and the MHz
        // value stays 0.
        if (klaCpuFlags.tsc) startMeasurement();
    } else {
        klaCpuFlags.fpu = 1;
        // tsc is still 0 from the reset above, so runMeasurement takes the countdown.
        startMeasurement();
    }
    // Runs last, once every flag it reads has been set.
    klaSelectKernels();
}

__attribute__((constructor(KLA_CPU_INIT_PRIORITY))) void detectCpuAtStart() {
    detectCpu();
}

} // namespace

void klaSelectKernels() {
    const KlaCpuFlags& f = klaCpuFlags;
    KlaKernelSlots& s = klaKernelSlots;
    // Without CPUID the counter follows the clock; with CPUID but no counter it stays empty.
    s.cpuCounter = f.tsc ? CPUCOUNTER_TSC : (f.hasCpuid ? nullptr : CPUCOUNTER_TIMER);
    s.zero = ZERO_WIDE;
    s.zeroBuffer = ZEROBUFFER_RUNS;
    s.copy = f.sse ? COPY_SSE : (f.mmx ? COPY_MMX : COPY_X86);
    s.mix16 = f.mmx ? MIX16_MMX : MIX16_X86;
    s.scale16 = f.sse2 ? SCALE16_SSE2 : SCALE16_X86;
    s.pan16Left = f.sse2 ? PAN16_LEFT_SSE2 : PAN16_LEFT;
    s.pan16Right = f.sse2 ? PAN16_RIGHT_SSE2 : PAN16_RIGHT;
    s.copyRight16 = COPYRIGHT16_RUNS;
    s.copyRight32 = COPYRIGHT32_RUNS;
    s.moveRight16 = MOVERIGHT16_RUNS;
    s.moveRight32 = MOVERIGHT32_RUNS;
    s.copySliceRight16 = COPYSLICERIGHT16_RUNS;
    s.copySliceRight32 = COPYSLICERIGHT32_RUNS;
    s.copySliceLeft16 = COPYSLICELEFT16_RUNS;
    s.copySliceLeft32 = COPYSLICELEFT32_RUNS;
    s.moveSliceRight16 = MOVESLICERIGHT16_RUNS;
    s.moveSliceRight32 = MOVESLICERIGHT32_RUNS;
    s.moveSliceLeft16 = MOVESLICELEFT16_RUNS;
    s.moveSliceLeft32 = MOVESLICELEFT32_RUNS;
    s.copyMp3Frame = COPYMP3FRAME_X86;
    s.copySliceMp3Frame32 = COPYSLICEMP3FRAME32_X86;
    s.copySliceMp3Frame16 = COPYSLICEMP3FRAME16_X86;
    s.scaleMp3Frame22 = SCALEMP3FRAME_22_16_X86;
    s.scaleMp3Frame21 = SCALEMP3FRAME_21_16_X86;
    s.scaleMp3Frame12 = SCALEMP3FRAME_12_16_X86;
    s.scaleMp3Frame11 = SCALEMP3FRAME_11_16_X86;
    // Picks the richest filter present. FMA counts only together with AVX2, so FMA without AVX2
    // falls to SSE2 or the plain version.
    s.sincFilter = f.avx2 && f.fma ? klaSincFilter_FMA
                   : f.avx2        ? klaSincFilter_AVX2
                   : f.sse2        ? klaSincFilter_SSE2
                                   : klaSincFilter_X86;
}

int32_t klaMeasuredMhz() {
    // Idle or done takes no lock and returns the stored value at once.
    if (measureState.load() == measureRunning) {
        pthread_mutex_lock(&measureLock);
        // Checked again under the lock, since the state may have changed after the unlocked load.
        if (measureState.load() == measureRunning && measureProcess != getpid()) {
            // A forked child has no measuring thread: measure here.
            measuredMhz.store(runMeasurement());
            measureState.store(measureDone);
        }
        // A loop rather than a single wait, so a spurious wakeup waits again.
        while (measureState.load() == measureRunning)
            pthread_cond_wait(&measureFinished, &measureLock);
        pthread_mutex_unlock(&measureLock);
    }
    return measuredMhz.load();
}

uint64_t CPUCOUNTER_TSC() {
#ifdef KLA_X86
    return __rdtsc();
#else
    return 0;
#endif
}

uint64_t CPUCOUNTER_TIMER() {
    // Seconds since 1970 times a few thousand million ticks: beyond int64 but not uint64.
    double ticks = nearbyint(rtClockSeconds() * klaMeasuredMhz() * 1000000.0);
    // Zero MHz or a NaN product gives 0. Products that reach 2^64 (the literal rounds to that
    // double) return UINT64_MAX, because the cast cannot hold them.
    if (!(ticks > 0.0)) return 0;
    if (ticks >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(ticks);
}

// ---- Feature queries ---------------------------------------------------------------------------

int32_t ISFPU(void) {
    // The flags were set by detectCpu before main; without CPUID, or on a build that is not x86,
    // only fpu is 1.
    return klaCpuFlags.fpu;
}
int32_t ISTSC(void) {
    return klaCpuFlags.tsc;
}
int32_t ISCMOV(void) {
    return klaCpuFlags.cmov;
}
int32_t ISMMX(void) {
    return klaCpuFlags.mmx;
}
int32_t ISMMX2(void) {
    return klaCpuFlags.mmx2;
}
int32_t ISSSE(void) {
    return klaCpuFlags.sse;
}
int32_t ISSSE2(void) {
    return klaCpuFlags.sse2;
}
int32_t IS3DNOW(void) {
    return klaCpuFlags.now3d;
}
int32_t IS3DNOW2(void) {
    return klaCpuFlags.now3d2;
}
int32_t MHZ(void) {
    // Blocks until a running measurement ends, up to about a second.
    return klaMeasuredMhz();
}

uint64_t CPUCOUNTER(void) {
    // The slot is null only with CPUID and no counter.
    if (klaKernelSlots.cpuCounter) return klaKernelSlots.cpuCounter();
    return CPUCOUNTER_TIMER(); // a processor with CPUID but no counter: MHZ is 0, so is this
}
