// Every variant and fast path of a kernel must give the plain kernel's bytes: random counts
// (odd remainders included), alignments, values, gains, speeds and wave shapes.
#include "sound/cpu/kernels.h"
#include "sound/kla.h"
#include "tests/cpu/kernel_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This is the number of random cases drawn per test, per width pass and per kernel pair.
constexpr int kRounds = 700;

// Runs a test body once with the AVX2 paths and once without (when the processor has them).
template <typename Body> void forEachWidth(Body body) {
    // The loop runs only avx2 = 0 when the processor lacks AVX2, and runs 0 then 1 when it has it.
    // The real flag is restored afterwards, so later tests see the processor's true paths.
    int32_t saved = klaCpuFlags.avx2;
    for (int32_t avx2 = 0; avx2 <= saved; ++avx2) {
        klaCpuFlags.avx2 = avx2;
        SCOPED_TRACE(avx2 ? "avx2 paths" : "sse2 paths");
        body();
    }
    klaCpuFlags.avx2 = saved;
}

using CopyFn = void (*)(void*, void*, int32_t);

// COPY_X86 is the reference. Each variant copies the same random count between independently
// offset source and destination, and must match byte for byte. The exported COPY is skipped below
// 2 bytes because it refuses such counts. A result of -1 from firstDifference means no byte
// differs.
TEST(KernelEquivalence, CopyVariantsAndPathsMatchPlain) {
    struct Variant {
        const char* name;
        CopyFn run;
    };
    const Variant variants[] = {
        {"COPY_MMX", COPY_MMX},
        {"COPY_SSE", COPY_SSE},
        {"COPY export", COPY},
        {"MMX blocks", [](void* d, void* s, int32_t n) { klaCopyMmxBlocks(d, s, n); }},
        {"MOVNTQ blocks", [](void* d, void* s, int32_t n) { klaCopySseStreaming(d, s, n); }},
        {"wide", [](void* d, void* s, int32_t n) { klaCopyWide(d, s, n); }},
        {"wide streaming", [](void* d, void* s, int32_t n) { klaCopyWideStreaming(d, s, n); }},
    };
    int64_t savedThreshold = klaStreamingCopyThreshold;
    // Lowering the threshold to 512 lets COPY_SSE switch to streaming stores at the sizes drawn
    // here. The value is restored after the run.
    klaStreamingCopyThreshold = 512; // let COPY_SSE take its streaming path too
    std::mt19937 rng(1234);
    forEachWidth([&] {
        for (int round = 0; round < kRounds; ++round) {
            int32_t n = randomByteCount(rng);
            int32_t srcAlign = static_cast<int32_t>(rng() % 64);
            int32_t dstAlign = static_cast<int32_t>(rng() % 64);
            GuardedBuffer src(n, srcAlign);
            fillSamples(rng, src.data(), n);
            GuardedBuffer expected(n, dstAlign);
            COPY_X86(expected.data(), src.data(), n);
            for (const Variant& v : variants) {
                if (v.run == COPY && n < 2) continue; // the export ignores such counts
                GuardedBuffer got(n, dstAlign);
                v.run(got.data(), src.data(), n);
                ASSERT_EQ(firstDifference(expected.view(), got.view()), -1)
                    << v.name << " n=" << n << " src+" << srcAlign << " dst+" << dstAlign;
            }
        }
    });
    klaStreamingCopyThreshold = savedThreshold;
}

using MixFn = void (*)(void*, void*, void*, int32_t);

// Half the rounds mix in place, with the destination starting as a copy of the first source and
// passed as that source. Each variant gets fresh copies, so one variant's writes cannot change the
// next one's inputs.
TEST(KernelEquivalence, Mix16VariantsMatchPlainSeparateAndInPlace) {
    struct Variant {
        const char* name;
        MixFn run;
    };
    const Variant variants[] = {
        {"MIX16_MMX", MIX16_MMX},
        {"MMX only", [](void* d, void* a, void* b, int32_t n) { klaMix16MmxOnly(d, a, b, n); }},
        {"wide", [](void* d, void* a, void* b, int32_t n) { klaMix16Wide(d, a, b, n); }},
    };
    std::mt19937 rng(99);
    forEachWidth([&] {
        for (int round = 0; round < kRounds; ++round) {
            int32_t n = randomByteCount(rng);
            int32_t alignA = static_cast<int32_t>(rng() % 64);
            int32_t alignB = static_cast<int32_t>(rng() % 64);
            GuardedBuffer a(n, alignA), b(n, alignB);
            fillSamples(rng, a.data(), n);
            fillSamples(rng, b.data(), n);
            bool inPlace = rng() % 2 == 0;
            int32_t dstAlign = inPlace ? alignA : static_cast<int32_t>(rng() % 64);
            GuardedBuffer expected = inPlace ? a : GuardedBuffer(n, dstAlign);
            MIX16_X86(expected.data(), a.data(), b.data(), n);
            for (const Variant& v : variants) {
                GuardedBuffer srcA = a;
                GuardedBuffer got = inPlace ? a : GuardedBuffer(n, dstAlign);
                v.run(got.data(), inPlace ? got.data() : srcA.data(), b.data(), n);
                ASSERT_EQ(firstDifference(expected.view(), got.view()), -1)
                    << v.name << " n=" << n << (inPlace ? " in place" : "");
            }
        }
    });
}

// A third of the draws pick an edge gain. These include zero, one, exact powers of two, negatives,
// gains large enough to saturate, and 1/131072 and 3/131072, whose fixed-point products land
// exactly on 0.5 and 1.5 and so exercise the half-to-even rounding. The remaining draws are
// uniform in [0, 2).
float randomGain(std::mt19937& rng) {
    static const float special[] = {0.0f,
                                    1.0f,
                                    2.0f,
                                    0.5f,
                                    0.25f,
                                    1.5f,
                                    0.999f,
                                    1e-5f,
                                    -0.5f,
                                    -1.0f,
                                    -2.0f,
                                    3.7f,
                                    100.0f,
                                    40000.0f,
                                    -40000.0f,
                                    65535.0f / 65536.0f,
                                    32768.0f / 65536.0f,
                                    1.0f / 131072.0f,
                                    3.0f / 131072.0f};
    if (rng() % 3 == 0) return special[rng() % (sizeof special / sizeof special[0])];
    return std::uniform_real_distribution<float>(0.0f, 2.0f)(rng);
}

// The lambdas adapt the SCALE16 kernels, whose source parameter is non-const, to the shared
// signature. expected and got start as identical copies, so the bytes a kernel leaves unwritten
// must match too. src is copied for the fast run so that it reads the same input the plain run
// read.
TEST(KernelEquivalence, Scale16AndPan16MatchPlain) {
    using GainFn = void (*)(void*, const void*, float, int32_t);
    struct Pair {
        const char* name;
        GainFn plain, fast;
    };
    const Pair pairs[] = {
        {"SCALE16",
         [](void* d, const void* s, float g, int32_t n) {
             SCALE16_X86(d, const_cast<void*>(s), g, n);
         },
         [](void* d, const void* s, float g, int32_t n) {
             SCALE16_SSE2(d, const_cast<void*>(s), g, n);
         }},
        {"PAN16_LEFT", PAN16_LEFT, PAN16_LEFT_SSE2},
        {"PAN16_RIGHT", PAN16_RIGHT, PAN16_RIGHT_SSE2},
    };
    std::mt19937 rng(7);
    forEachWidth([&] {
        for (int round = 0; round < kRounds; ++round) {
            int32_t n = randomByteCount(rng);
            float gain = randomGain(rng);
            GuardedBuffer src(n, static_cast<int32_t>(rng() % 64));
            fillSamples(rng, src.data(), n);
            bool inPlace = rng() % 2 == 0;
            int32_t dstAlign = static_cast<int32_t>(rng() % 64);
            for (const Pair& p : pairs) {
                GuardedBuffer expected = inPlace ? src : GuardedBuffer(n, dstAlign);
                GuardedBuffer got = expected;
                GuardedBuffer srcCopy = src;
                p.plain(expected.data(), inPlace ? expected.data() : src.data(), gain, n);
                p.fast(got.data(), inPlace ? got.data() : srcCopy.data(), gain, n);
                ASSERT_EQ(firstDifference(expected.view(), got.view()), -1)
                    << p.name << " n=" << n << " gain=" << gain << (inPlace ? " in place" : "");
            }
        }
    });
}

// Each channel by a gain of its own in one pass: the same samples as the two one-sided pan
// kernels one after the other.
TEST(KernelEquivalence, Scale16StereoMatchesTheTwoPanKernels) {
    // Applying PAN16_LEFT and then PAN16_RIGHT in place must give the same bytes as one stereo
    // pass. This holds only if each one-sided kernel touches nothing but its own channel.
    std::mt19937 rng(11);
    forEachWidth([&] {
        for (int round = 0; round < kRounds; ++round) {
            int32_t n = randomByteCount(rng);
            float left = randomGain(rng), right = randomGain(rng);
            GuardedBuffer src(n, static_cast<int32_t>(rng() % 64));
            fillSamples(rng, src.data(), n);
            GuardedBuffer expected = src;
            PAN16_LEFT(expected.data(), expected.data(), left, n);
            PAN16_RIGHT(expected.data(), expected.data(), right, n);
            GuardedBuffer plain = src, fast = src;
            SCALE16_STEREO_X86(plain.data(), plain.data(), left, right, n);
            SCALE16_STEREO_SSE2(fast.data(), fast.data(), left, right, n);
            ASSERT_EQ(firstDifference(expected.view(), plain.view()), -1)
                << "plain n=" << n << " gains " << left << ", " << right;
            ASSERT_EQ(firstDifference(expected.view(), fast.view()), -1)
                << "SSE2 n=" << n << " gains " << left << ", " << right;
        }
    });
}

// ZERO_WIDE must clear exactly the same bytes as ZERO_X86 for every random count and offset.
TEST(KernelEquivalence, ZeroWideMatchesPlain) {
    std::mt19937 rng(3);
    for (int round = 0; round < kRounds; ++round) {
        int32_t n = randomByteCount(rng);
        GuardedBuffer expected(n, static_cast<int32_t>(rng() % 64));
        GuardedBuffer got = expected;
        ZERO_X86(expected.data(), n);
        ZERO_WIDE(got.data(), n);
        ASSERT_EQ(firstDifference(expected.view(), got.view()), -1) << "n=" << n;
    }
}

// The ring holds 1 to 300 bytes and the count runs up to 999, so a run can wrap the ring several
// times. The positions are compared as offsets because the two buffers live at different
// addresses.
TEST(KernelEquivalence, ZeroBufferRunsMatchesBytewise) {
    std::mt19937 rng(5);
    for (int round = 0; round < kRounds; ++round) {
        int32_t ring = 1 + static_cast<int32_t>(rng() % 300);
        int32_t start = static_cast<int32_t>(rng() % ring);
        int32_t n = static_cast<int32_t>(rng() % 1000);
        GuardedBuffer expected(ring, static_cast<int32_t>(rng() % 64));
        fillSamples(rng, expected.data(), ring);
        GuardedBuffer got = expected;
        void* posA = expected.data() + start;
        void* posB = got.data() + start;
        ZEROBUFFER_X86(expected.data(), &posA, expected.data() + ring, n);
        ZEROBUFFER_RUNS(got.data(), &posB, got.data() + ring, n);
        ASSERT_EQ(firstDifference(expected.view(), got.view()), -1)
            << "ring=" << ring << " n=" << n;
        ASSERT_EQ(static_cast<uint8_t*>(posA) - expected.data(),
                  static_cast<uint8_t*>(posB) - got.data());
    }
}

// ---- Playback ----------------------------------------------------------------------------------

using PlayFn = void (*)(void* dst, void* start, void** position, void* end, int32_t* loops,
                        float speed, int32_t nBytes);

// unit is the byte size of one sample (2) or one stereo frame (4). copying tells whether a
// destination is written, backward makes the speed negative, and atSpeed draws a random speed
// instead of 1.
struct PlaybackPair {
    const char* name;
    PlayFn plain, fast;
    int32_t unit;
    bool copying, backward, atSpeed;
};

// These macros wrap kernels that lack a speed or destination parameter into PlayFn form by
// dropping the unused arguments.
#define KLA_COPY_AT_ONE(fn)                                                                        \
    [](void* d, void* s, void** p, void* e, int32_t* l, float, int32_t n) { fn(d, s, p, e, l, n); }
#define KLA_MOVE_AT_ONE(fn)                                                                        \
    [](void*, void* s, void** p, void* e, int32_t* l, float, int32_t n) { fn(s, p, e, l, n); }
#define KLA_MOVE_AT_SPEED(fn)                                                                      \
    [](void*, void* s, void** p, void* e, int32_t* l, float v, int32_t n) { fn(s, p, e, l, v, n); }

const PlaybackPair playbackPairs[] = {
    {"COPYRIGHT16", KLA_COPY_AT_ONE(COPYRIGHT16_X86), KLA_COPY_AT_ONE(COPYRIGHT16_RUNS), 2, true,
     false, false},
    {"COPYRIGHT32", KLA_COPY_AT_ONE(COPYRIGHT32_X86), KLA_COPY_AT_ONE(COPYRIGHT32_RUNS), 4, true,
     false, false},
    {"MOVERIGHT16", KLA_MOVE_AT_ONE(MOVERIGHT16_X86), KLA_MOVE_AT_ONE(MOVERIGHT16_RUNS), 2, false,
     false, false},
    {"MOVERIGHT32", KLA_MOVE_AT_ONE(MOVERIGHT32_X86), KLA_MOVE_AT_ONE(MOVERIGHT32_RUNS), 4, false,
     false, false},
    {"COPYSLICERIGHT16", COPYSLICERIGHT16_X86, COPYSLICERIGHT16_RUNS, 2, true, false, true},
    {"COPYSLICERIGHT32", COPYSLICERIGHT32_X86, COPYSLICERIGHT32_RUNS, 4, true, false, true},
    {"COPYSLICELEFT16", COPYSLICELEFT16_X86, COPYSLICELEFT16_RUNS, 2, true, true, true},
    {"COPYSLICELEFT32", COPYSLICELEFT32_X86, COPYSLICELEFT32_RUNS, 4, true, true, true},
    {"MOVESLICERIGHT16", KLA_MOVE_AT_SPEED(MOVESLICERIGHT16_X86),
     KLA_MOVE_AT_SPEED(MOVESLICERIGHT16_RUNS), 2, false, false, true},
    {"MOVESLICERIGHT32", KLA_MOVE_AT_SPEED(MOVESLICERIGHT32_X86),
     KLA_MOVE_AT_SPEED(MOVESLICERIGHT32_RUNS), 4, false, false, true},
    {"MOVESLICELEFT16", KLA_MOVE_AT_SPEED(MOVESLICELEFT16_X86),
     KLA_MOVE_AT_SPEED(MOVESLICELEFT16_RUNS), 2, false, true, true},
    {"MOVESLICELEFT32", KLA_MOVE_AT_SPEED(MOVESLICELEFT32_X86),
     KLA_MOVE_AT_SPEED(MOVESLICELEFT32_RUNS), 4, false, true, true},
};

// Half the draws pick a special speed. These include tiny speeds that move less than one unit per
// many outputs, speeds just either side of 1, and 16383, which overshoots short waves. The
// remaining draws are uniform in [0.001, 8).
float randomSpeed(std::mt19937& rng) {
    static const float special[] = {1.0f,  0.5f,  1.5f,   2.0f,     0.25f,   3.7f,
                                    1e-6f, 7e-6f, 300.0f, 16383.0f, 0.9999f, 1.0001f};
    if (rng() % 2 == 0) return special[rng() % (sizeof special / sizeof special[0])];
    return std::uniform_real_distribution<float>(0.001f, 8.0f)(rng);
}

TEST(KernelEquivalence, PlaybackRunsMatchStepwise) {
    std::mt19937 rng(2024);
    forEachWidth([&] {
        for (const PlaybackPair& pair : playbackPairs) {
            SCOPED_TRACE(pair.name);
            for (int round = 0; round < kRounds; ++round) {
                // A wave of whole units, sometimes with ragged (unaligned) start or end.
                int32_t units = 1 + static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 3000 : 40));
                // A start skew of up to 3 bytes misaligns the wave. An end skew leaves up to 3
                // bytes past the last whole unit.
                int32_t startSkew = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 4) : 0;
                int32_t endSkew = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 4) : 0;
                int32_t length = units * pair.unit + endSkew;
                GuardedBuffer wave(length + startSkew, 0);
                fillSamples(rng, wave.bytes.data(), static_cast<int32_t>(wave.bytes.size()));
                uint8_t* start = wave.data() + startSkew;
                uint8_t* end = start + length;
                // The position is on the unit grid by default. It is then replaced, with some
                // probability, by an offset off the grid, by up to 7 bytes past the end, or by up
                // to 8 bytes before the start. Each later draw overrides the earlier ones.
                int32_t at = static_cast<int32_t>(rng() % units) * pair.unit;
                if (rng() % 8 == 0) at = static_cast<int32_t>(rng() % length); // off the unit grid
                // A position the caller left just outside the data (the guards keep reads legal).
                if (rng() % 16 == 0) at = length + static_cast<int32_t>(rng() % 8);
                if (rng() % 16 == 0) at = -1 - static_cast<int32_t>(rng() % 8);
                int32_t loops = 1 + static_cast<int32_t>(rng() % (rng() % 4 == 0 ? 1000 : 4));
                float speed = pair.atSpeed ? randomSpeed(rng) : 1.0f;
                if (pair.backward) speed = -speed;
                int32_t n = randomByteCount(rng);
                // Half the counts are trimmed to whole units. The others may end in a partial
                // unit.
                if (rng() % 2 == 0) n -= n % pair.unit;
                int32_t dstAlign = static_cast<int32_t>(rng() % 64);

                GuardedBuffer outA(n, dstAlign), outB(n, dstAlign);
                void* posA = start + at;
                void* posB = start + at;
                int32_t loopsA = loops, loopsB = loops;
                // The moving kernels write no destination, so they are handed nullptr.
                pair.plain(pair.copying ? outA.data() : nullptr, start, &posA, end, &loopsA, speed,
                           n);
                pair.fast(pair.copying ? outB.data() : nullptr, start, &posB, end, &loopsB, speed,
                          n);
                ASSERT_EQ(posA, posB) << "units=" << units << " at=" << at << " loops=" << loops
                                      << " speed=" << speed << " n=" << n;
                ASSERT_EQ(loopsA, loopsB)
                    << "units=" << units << " at=" << at << " speed=" << speed;
                ASSERT_EQ(firstDifference(outA.view(), outB.view()), -1)
                    << "units=" << units << " at=" << at << " loops=" << loops << " speed=" << speed
                    << " n=" << n;
            }
        }
    });
}

// Many calls in a row, as the mixer makes them: state carried from call to call must agree.
TEST(KernelEquivalence, PlaybackRunsMatchStepwiseOverSuccessiveBuffers) {
    // Here position and loops carry over across up to 60 consecutive calls. Backward pairs start
    // on the last unit. Each count is a multiple of 64 units, up to 1024 units. The run stops once
    // the plain kernel's loops reach 0.
    std::mt19937 rng(77);
    forEachWidth([&] {
        for (const PlaybackPair& pair : playbackPairs) {
            SCOPED_TRACE(pair.name);
            for (int round = 0; round < 40; ++round) {
                int32_t units = 1 + static_cast<int32_t>(rng() % 5000);
                GuardedBuffer wave(units * pair.unit, 0);
                fillSamples(rng, wave.data(), units * pair.unit);
                uint8_t* start = wave.data();
                uint8_t* end = start + units * pair.unit;
                float speed = pair.atSpeed ? randomSpeed(rng) : 1.0f;
                if (pair.backward) speed = -speed;
                int32_t n = 64 * pair.unit * (1 + static_cast<int32_t>(rng() % 16));
                void* posA = pair.backward ? end - pair.unit : start;
                void* posB = posA;
                int32_t loopsA = 1 + static_cast<int32_t>(rng() % 6), loopsB = loopsA;
                GuardedBuffer outA(n, 0), outB(n, 0);
                for (int call = 0; call < 60 && loopsA > 0; ++call) {
                    pair.plain(pair.copying ? outA.data() : nullptr, start, &posA, end, &loopsA,
                               speed, n);
                    pair.fast(pair.copying ? outB.data() : nullptr, start, &posB, end, &loopsB,
                              speed, n);
                    ASSERT_EQ(posA, posB) << "call " << call;
                    ASSERT_EQ(loopsA, loopsB) << "call " << call;
                    ASSERT_EQ(firstDifference(outA.view(), outB.view()), -1) << "call " << call;
                }
            }
        }
    });
}

// With a wave allocated to its exact size and positions on the unit grid, the plain kernels
// read only inside the data; so must the fast ones (AddressSanitizer watches the edges).
TEST(KernelEquivalence, PlaybackRunsReadOnlyInsideTheWave) {
    // The wave is a vector of exactly whole units with no slack around it. Positions lie on the
    // grid, and counts are whole units up to 599. Any read past either edge of the data touches
    // memory outside the vector.
    std::mt19937 rng(4242);
    forEachWidth([&] {
        for (const PlaybackPair& pair : playbackPairs) {
            SCOPED_TRACE(pair.name);
            for (int round = 0; round < kRounds / 2; ++round) {
                int32_t units = 1 + static_cast<int32_t>(rng() % (rng() % 2 ? 24 : 400));
                std::vector<uint8_t> wave(static_cast<size_t>(units) * pair.unit);
                fillSamples(rng, wave.data(), static_cast<int32_t>(wave.size()));
                uint8_t* start = wave.data();
                uint8_t* end = start + wave.size();
                int32_t loops = 1 + static_cast<int32_t>(rng() % 5);
                float speed = pair.atSpeed ? randomSpeed(rng) : 1.0f;
                if (pair.backward) speed = -speed;
                int32_t n = pair.unit * static_cast<int32_t>(rng() % 600);
                void* at = start + static_cast<int32_t>(rng() % units) * pair.unit;
                void* posA = at;
                void* posB = at;
                int32_t loopsA = loops, loopsB = loops;
                std::vector<uint8_t> outA(static_cast<size_t>(n)), outB(static_cast<size_t>(n));
                pair.plain(pair.copying ? outA.data() : nullptr, start, &posA, end, &loopsA, speed,
                           n);
                pair.fast(pair.copying ? outB.data() : nullptr, start, &posB, end, &loopsB, speed,
                          n);
                ASSERT_EQ(posA, posB) << "units=" << units << " speed=" << speed << " n=" << n;
                ASSERT_EQ(loopsA, loopsB);
                ASSERT_EQ(firstDifference(outA, outB), -1)
                    << "units=" << units << " speed=" << speed;
            }
        }
    });
}

// The selected slots must hold the RUNS, WIDE and SSE2 variants, the same ones the tests above
// compare against the plain kernels.
TEST(KernelEquivalence, SlotsHoldTheFastVariants) {
    EXPECT_EQ(klaKernelSlots.copyRight32, COPYRIGHT32_RUNS);
    EXPECT_EQ(klaKernelSlots.copySliceLeft16, COPYSLICELEFT16_RUNS);
    EXPECT_EQ(klaKernelSlots.moveSliceRight32, MOVESLICERIGHT32_RUNS);
    EXPECT_EQ(klaKernelSlots.zeroBuffer, ZEROBUFFER_RUNS);
    EXPECT_EQ(klaKernelSlots.zero, ZERO_WIDE);
    EXPECT_EQ(klaKernelSlots.scale16, SCALE16_SSE2);
    EXPECT_EQ(klaKernelSlots.pan16Left, PAN16_LEFT_SSE2);
}

} // namespace
