// The detection's findings and the slot selection rule.
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

#include "runtime/clock.h"
#include "tests/support/loud_skip.h"

#include <gtest/gtest.h>

namespace {

// The first check is outside the #if and so holds on every build; the five checks inside hold only
// where __x86_64__ is defined, since every x86-64 processor has those features. The loop then
// requires each flag to be exactly 0 or 1, so a flag that carried a raw nonzero feature bit would
// fail here.
TEST(CpuDetection, ReportsTheFeaturesEveryX86_64ProcessorHas) {
    EXPECT_EQ(ISFPU(), 1);
#if defined(__x86_64__)
    EXPECT_EQ(ISTSC(), 1);
    EXPECT_EQ(ISCMOV(), 1);
    EXPECT_EQ(ISMMX(), 1);
    EXPECT_EQ(ISSSE(), 1);
    EXPECT_EQ(ISSSE2(), 1);
#endif
    for (int32_t flag :
         {ISTSC(), ISCMOV(), ISMMX(), ISMMX2(), ISSSE(), ISSSE2(), IS3DNOW(), IS3DNOW2()})
        EXPECT_TRUE(flag == 0 || flag == 1);
}

// The rate must fall between 100 and 20000 MHz, and a second MHZ call must return the identical
// value. Two back-to-back CPUCOUNTER reads must strictly increase.
TEST(CpuDetection, MeasuresAClockRateAndCounts) {
    if (!ISTSC()) WF_SKIP("no time-stamp counter");
    int32_t mhz = MHZ();
    EXPECT_GT(mhz, 100);
    EXPECT_LT(mhz, 20000);
    EXPECT_EQ(MHZ(), mhz) << "measured once";
    uint64_t first = CPUCOUNTER();
    uint64_t second = CPUCOUNTER();
    EXPECT_GT(second, first);
}

// The timer counter must equal clock seconds times MHz times 1e6. It is bracketed by clock
// readings taken just before and just after. At 3000 MHz, for example, one second is 3e9 ticks. At
// such magnitudes the double products lose low digits, so a slack of 1e4 ticks is allowed on each
// side.
TEST(CpuDetection, TimerCounterIsTheClockInProcessorTicks) {
    double mhz = MHZ();
    if (mhz <= 0) WF_SKIP("no clock rate measured");
    double before = rtClockSeconds() * mhz * 1e6;
    double ticks = static_cast<double>(CPUCOUNTER_TIMER());
    double after = rtClockSeconds() * mhz * 1e6;
    EXPECT_GE(ticks, before - 1e4); // double rounding at this size
    EXPECT_LE(ticks, after + 1e4);
}

// This test changes the global flags and re-runs the selection. Every check uses EXPECT rather
// than ASSERT, so the restore at the end always runs. MMX together with SSE selects COPY_SSE but
// still MIX16_MMX. MMX alone selects both MMX kernels. Neither selects the x86 kernels.
TEST(CpuDetection, SlotsFollowTheSelectionRule) {
    KlaCpuFlags saved = klaCpuFlags;
    struct Case {
        int32_t mmx, sse;
        void (*copy)(void*, void*, int32_t);
        void (*mix)(void*, void*, void*, int32_t);
    };
    const Case cases[] = {
        {1, 1, COPY_SSE, MIX16_MMX},
        {1, 0, COPY_MMX, MIX16_MMX},
        {0, 0, COPY_X86, MIX16_X86},
    };
    for (const Case& c : cases) {
        klaCpuFlags.mmx = c.mmx;
        klaCpuFlags.sse = c.sse;
        klaSelectKernels();
        EXPECT_EQ(klaKernelSlots.copy, c.copy) << "mmx " << c.mmx << " sse " << c.sse;
        EXPECT_EQ(klaKernelSlots.mix16, c.mix) << "mmx " << c.mmx << " sse " << c.sse;
    }
    // With CPUID but no time-stamp counter, the counter slot must be null. Only clearing hasCpuid
    // as well makes the selection fall back to CPUCOUNTER_TIMER.
    klaCpuFlags.tsc = 0;
    klaSelectKernels();
    EXPECT_EQ(klaKernelSlots.cpuCounter, nullptr) << "CPUID without a counter leaves it empty";
    klaCpuFlags.hasCpuid = 0;
    klaSelectKernels();
    EXPECT_EQ(klaKernelSlots.cpuCounter, CPUCOUNTER_TIMER);
    klaCpuFlags = saved;
    klaSelectKernels();
    EXPECT_EQ(klaKernelSlots.copy, ISSSE() ? COPY_SSE : ISMMX() ? COPY_MMX : COPY_X86);
}

// The factor is the gain times 65536, rounded half to even and saturated. 1/131072 gives exactly
// 0.5, which rounds to 0. 3/131072 gives 1.5, which rounds to 2. 0.7 gives 45875.2, which becomes
// 45875. 1e9 clamps to INT32_MAX.
TEST(CpuDetection, FixedPointFactorsRoundToNearest) {
    EXPECT_EQ(klaFixedFactor(1.0f), 65536);
    EXPECT_EQ(klaFixedFactor(0.5f), 32768);
    EXPECT_EQ(klaFixedFactor(1.0f / 131072.0f), 0) << "a half rounds to even";
    EXPECT_EQ(klaFixedFactor(3.0f / 131072.0f), 2);
    EXPECT_EQ(klaFixedFactor(0.7f), 45875);
    EXPECT_EQ(klaFixedFactor(-0.5f), -32768);
    EXPECT_EQ(klaFixedFactor(1e9f), INT32_MAX);
}

} // namespace
