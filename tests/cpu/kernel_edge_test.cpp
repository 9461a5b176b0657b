// The kernels' rules at their edges, through the exported kernels (and so the selected slots).
#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Samples = std::vector<int16_t>;

// A wave whose sample i holds 100 + i, so that output values name their source index.
Samples indexWave(int32_t n) {
    // Every value fits int16 for the wave sizes used here. The largest is 1000 samples, whose last
    // value is 1099.
    Samples wave(n);
    for (int32_t i = 0; i < n; ++i) wave[i] = static_cast<int16_t>(100 + i);
    return wave;
}

// Output unit i takes the source sample at floor(i × speed) past the start, so fractions are
// dropped rather than interpolated. At speed 1.5 the positions are 0, 1.5, 3, 4.5 and so on, which
// pick 0, 1, 3, 4, 6, 7, 9, 10. The extra output slot keeps the 7777 sentinel so that overruns are
// caught. loops stays at 1 because the farthest read, 3 + 14, is well inside the 64 samples.
TEST(KernelEdges, SliceSpeedsPickSamplesByZeroOrderHold) {
    struct Case {
        float speed;
        std::vector<int32_t> picked; // source indices relative to the start position
    };
    const Case cases[] = {
        {0.5f, {0, 0, 1, 1, 2, 2, 3, 3}},
        {2.0f, {0, 2, 4, 6, 8, 10, 12, 14}},
        {1.5f, {0, 1, 3, 4, 6, 7, 9, 10}},
        {1.0f, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        Samples wave = indexWave(64);
        Samples out(c.picked.size() + 1, 7777);
        const int32_t p = 3;
        void* pos = wave.data() + p;
        int32_t loops = 1;
        COPYSLICERIGHT16(out.data(), wave.data(), &pos, wave.data() + wave.size(), &loops, c.speed,
                         static_cast<int32_t>(c.picked.size() * 2));
        for (size_t i = 0; i < c.picked.size(); ++i)
            EXPECT_EQ(out[i], 100 + p + c.picked[i]) << "speed " << c.speed << " unit " << i;
        EXPECT_EQ(out.back(), 7777) << "wrote past the block at speed " << c.speed;
        EXPECT_EQ(loops, 1);
    }
}

// Each int32 frame holds a distinct value in each 16-bit half, so a frame that is split or shifted
// is detected. Four frames (16 bytes) at speed 1.5 pick offsets 0, 1, 3 and 4 from frame 2. The
// position ends at 2 + 4 × 1.5 = 8 frames.
TEST(KernelEdges, SliceOnStereoFramesMovesWholeFrames) {
    std::vector<int32_t> frames(32);
    for (int32_t i = 0; i < 32; ++i) frames[i] = 0x10000 * i + (1000 + i);
    std::vector<int32_t> out(4);
    void* pos = frames.data() + 2;
    int32_t loops = 1;
    COPYSLICERIGHT32(out.data(), frames.data(), &pos, frames.data() + 32, &loops, 1.5f, 16);
    EXPECT_EQ(out, (std::vector<int32_t>{frames[2], frames[3], frames[5], frames[6]}));
    EXPECT_EQ(pos, frames.data() + 8);
}

// Each call plays one sample at half speed, which advances the position by only 0.5. No fractional
// part survives between calls, so the position stays at sample 5 and every call outputs 105 again.
TEST(KernelEdges, HalfSpeedDropsTheFractionAtEveryCall) {
    Samples wave = indexWave(16);
    void* pos = wave.data() + 5;
    int32_t loops = 1;
    for (int call = 0; call < 5; ++call) {
        int16_t out = 0;
        COPYSLICERIGHT16(&out, wave.data(), &pos, wave.data() + 16, &loops, 0.5f, 2);
        EXPECT_EQ(out, 105);
        EXPECT_EQ(pos, wave.data() + 5);
    }
}

// The request is 4 samples starting at sample 4 of a 6-sample wave. With one loop, 104 and 105 are
// played, the rest is zero-filled, loops drops to 0 and the position rests at the end. With two
// loops, playback wraps to the start for 100 and 101, loops drops to 1 and the position ends at
// sample 2.
TEST(KernelEdges, SpeedOneAtTheEndStopsOrLoops) {
    struct Case {
        int32_t loops;
        Samples expected;
        int32_t loopsAfter;
        int32_t positionAfter; // in samples from the start
    };
    const Case cases[] = {
        {1, {104, 105, 0, 0}, 0, 6},
        {2, {104, 105, 100, 101}, 1, 2},
    };
    for (const Case& c : cases) {
        Samples wave = indexWave(6);
        Samples out(5, 7777);
        void* pos = wave.data() + 4;
        int32_t loops = c.loops;
        COPYRIGHT16(out.data(), wave.data(), &pos, wave.data() + 6, &loops, 8);
        EXPECT_EQ(Samples(out.begin(), out.begin() + 4), c.expected) << "loops " << c.loops;
        EXPECT_EQ(out[4], 7777) << "wrote past the block";
        EXPECT_EQ(loops, c.loopsAfter);
        EXPECT_EQ(pos, wave.data() + c.positionAfter);
    }
}

// Backward playback starts on sample 0. With one loop, only 100 plays before silence. With three
// loops, playback wraps to the last sample, giving 109, 108, 107, and loops drops by one to 2.
TEST(KernelEdges, BackwardFromTheFirstSampleStopsOrWrapsToTheLast) {
    struct Case {
        int32_t loops;
        Samples expected;
        int32_t loopsAfter;
    };
    const Case cases[] = {
        {1, {100, 0, 0, 0}, 0},
        {3, {100, 109, 108, 107}, 2},
    };
    for (const Case& c : cases) {
        Samples wave = indexWave(10);
        Samples out(4, 7777);
        void* pos = wave.data();
        int32_t loops = c.loops;
        COPYSLICELEFT16(out.data(), wave.data(), &pos, wave.data() + 10, &loops, -1.0f, 8);
        EXPECT_EQ(out, c.expected) << "loops " << c.loops;
        EXPECT_EQ(loops, c.loopsAfter);
    }
}

// Starting at sample 5 of 6 and moving 4 samples runs past the end. loops drops to 0 and the
// position stays clamped at the end instead of wrapping.
TEST(KernelEdges, MutedPlaybackOverTheEndStopsAtOnce) {
    Samples wave = indexWave(6);
    void* pos = wave.data() + 5;
    int32_t loops = 1;
    MOVERIGHT16(wave.data(), &pos, wave.data() + 6, &loops, 8);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(pos, wave.data() + 6);
}

// For each speed, an audible kernel and its muted counterpart run in lockstep from the same start
// with 2 loops, 128 samples per call. Backward speeds start at the last sample, 999. Position and
// loops must agree after every call, and playback must retire within 100 calls. At speed 1, the
// 2000 samples end after 16 calls.
TEST(KernelEdges, MutedPlaybackEndsWithAudiblePlayback) {
    // The same wave, speed and block size must retire both on the same call.
    for (float speed : {1.0f, 0.7f, 1.3f, -1.0f, -2.5f}) {
        Samples wave = indexWave(1000);
        void* audiblePos = speed > 0 ? wave.data() : wave.data() + 999;
        void* mutedPos = audiblePos;
        int32_t audibleLoops = 2, mutedLoops = 2;
        Samples out(128);
        for (int call = 0; call < 100 && audibleLoops > 0; ++call) {
            void* end = wave.data() + 1000;
            if (speed == 1.0f) {
                COPYRIGHT16(out.data(), wave.data(), &audiblePos, end, &audibleLoops, 256);
                MOVERIGHT16(wave.data(), &mutedPos, end, &mutedLoops, 256);
            } else if (speed > 0) {
                COPYSLICERIGHT16(out.data(), wave.data(), &audiblePos, end, &audibleLoops, speed,
                                 256);
                MOVESLICERIGHT16(wave.data(), &mutedPos, end, &mutedLoops, speed, 256);
            } else {
                COPYSLICELEFT16(out.data(), wave.data(), &audiblePos, end, &audibleLoops, speed,
                                256);
                MOVESLICELEFT16(wave.data(), &mutedPos, end, &mutedLoops, speed, 256);
            }
            ASSERT_EQ(audibleLoops, mutedLoops) << "speed " << speed << " call " << call;
            ASSERT_EQ(audiblePos, mutedPos) << "speed " << speed << " call " << call;
        }
        EXPECT_EQ(audibleLoops, 0) << "speed " << speed;
    }
}

// An overshoot longer than the whole wave must not read outside the wave's data.
TEST(KernelEdges, HugeStepOnAShortWaveStaysInsideTheData) {
    // Each step at speed 16383 leaps far past a 3-sample wave. With 100 loops playback keeps
    // wrapping, so every output must still be one of the wave's values, 100 to 102. The final
    // position must lie in [start, start + 3). The second half repeats the check backward,
    // starting from the last sample.
    for (float speed : {16383.0f, 7.0f, 2.0f}) {
        Samples wave = indexWave(3);
        Samples out(6, 7777);
        void* pos = wave.data();
        int32_t loops = 100;
        COPYSLICERIGHT16(out.data(), wave.data(), &pos, wave.data() + 3, &loops, speed, 12);
        for (int16_t v : out) EXPECT_TRUE(v >= 100 && v <= 102) << v << " at speed " << speed;
        EXPECT_GE(pos, static_cast<void*>(wave.data()));
        EXPECT_LT(pos, static_cast<void*>(wave.data() + 3));

        Samples back(6, 7777);
        pos = wave.data() + 2;
        loops = 100;
        COPYSLICELEFT16(back.data(), wave.data(), &pos, wave.data() + 3, &loops, -speed, 12);
        for (int16_t v : back) EXPECT_TRUE(v >= 100 && v <= 102) << v << " at speed " << -speed;
        EXPECT_GE(pos, static_cast<void*>(wave.data()));
        EXPECT_LT(pos, static_cast<void*>(wave.data() + 3));
    }
}

// MIX16 saturates each sum to the int16 range. The 9-sample buffers (18 bytes) leave an odd
// remainder, so the saturation is checked past any wide block as well.
TEST(KernelEdges, SaturatingArithmetic) {
    struct MixCase {
        int16_t a, b, sum;
    };
    for (const MixCase& c : {MixCase{30000, 10000, 32767}, MixCase{-30000, -10000, -32768},
                             MixCase{100, -50, 50}, MixCase{-32768, -1, -32768}}) {
        Samples a(9, c.a), b(9, c.b), out(9, 0);
        MIX16(out.data(), a.data(), b.data(), 18);
        EXPECT_EQ(out, Samples(9, c.sum)) << c.a << " + " << c.b;
    }
    struct ScaleCase {
        float gain;
        int16_t in, out;
    };
    // SCALE16 floors rather than truncating toward zero: 0.5 × -1 stays -1, while 0.5 × 1 becomes
    // 0. Products beyond the int16 range saturate, so 2 × 20000 gives 32767. A gain of 0 clears
    // even -32768.
    for (const ScaleCase& c :
         {ScaleCase{1.0f, 1234, 1234}, ScaleCase{1.0f, -32768, -32768}, ScaleCase{0.5f, -1, -1},
          ScaleCase{0.5f, 1, 0}, ScaleCase{2.0f, 20000, 32767}, ScaleCase{2.0f, -20000, -32768},
          ScaleCase{0.0f, -32768, 0}, ScaleCase{0.25f, 1000, 250}}) {
        Samples buffer(11, c.in);
        SCALE16(buffer.data(), buffer.data(), c.gain, 22);
        EXPECT_EQ(buffer, Samples(11, c.out)) << c.in << " * " << c.gain;
    }
}

// Samples are interleaved left, right. If neither gain is exactly 1, nothing is written and the
// 7777 fill remains. A left gain of 0.5 halves only the even-indexed samples, and a right gain of
// 0.5 halves only the odd ones, so -2000 becomes -1000.
TEST(KernelEdges, PanNeedsOneGainOfExactlyOne) {
    const Samples src = {1000, -2000, 3000, -4000, 5000, -6000};
    struct Case {
        float left, right;
        Samples expected;
    };
    const Samples untouched(6, 7777);
    const Case cases[] = {
        {0.5f, 0.7f, untouched},
        {1.0f, 1.0f, src},
        {0.5f, 1.0f, {500, -2000, 1500, -4000, 2500, -6000}},
        {1.0f, 0.5f, {1000, -1000, 3000, -2000, 5000, -3000}},
    };
    for (const Case& c : cases) {
        Samples out(6, 7777);
        PAN16(out.data(), src.data(), c.left, c.right, 12);
        EXPECT_EQ(out, c.expected) << c.left << " / " << c.right;
    }
}

// ZERO refuses a single byte but accepts an odd count such as 7, clearing bytes 1 to 7 exactly.
// COPY of 11 bytes leaves the twelfth destination byte untouched.
TEST(KernelEdges, ZeroAndCopyStoreExactlyTheirBytes) {
    std::vector<uint8_t> bytes(16, 0xEE);
    ZERO(bytes.data(), 1);
    EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0xEE)) << "one byte is below ZERO's minimum";
    ZERO(bytes.data() + 1, 7);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xEE, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                           0xEE, 0xEE, 0xEE}));
    std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<uint8_t> dst(12, 0xEE);
    COPY(dst.data(), src.data(), 11);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xEE}));
}

// A single sample is shifted right by 13 with flooring and then clamped. 8192 gives 1, 8191 gives
// 0, -1 stays -1 and -8193 gives -2. 0x10000000 shifted gives 32768, which clips to 32767, while
// 0x0FFFFFFF gives exactly 32767.
TEST(KernelEdges, Mp3SamplesClipAndShiftWithoutRounding) {
    struct Case {
        int32_t in;
        int16_t out;
    };
    const Case cases[] = {{0x10000000, 32767},
                          {0x0FFFFFFF, 32767},
                          {-0x10000000, -32768},
                          {-0x10000001, -32768},
                          {8191, 0},
                          {-1, -1},
                          {8192, 1},
                          {-8193, -2},
                          {0x7FFFFFFF, 32767}};
    for (const Case& c : cases) {
        int16_t out = 0;
        SCALEMP3FRAME_11_16(&out, &c.in, 1);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // The stereo form interleaves left and right after the same shift. The mono form shifts the
    // sum by 15: 0x08000000 + 0x08000000 gives 8192, and -1 + 0 floors to -1. The doubling form
    // writes each shifted sample twice.
    const int32_t left[] = {8192, 0x08000000, -1};
    const int32_t right[] = {-8192, 0x08000000, 0};
    Samples stereo(6), mono(3), doubled(6);
    SCALEMP3FRAME_22_16(stereo.data(), left, right, 3);
    EXPECT_EQ(stereo, (Samples{1, -1, 16384, 16384, -1, 0}));
    SCALEMP3FRAME_21_16(mono.data(), left, right, 3);
    EXPECT_EQ(mono, (Samples{0, 8192, -1})) << "a quarter of the sum, floored";
    SCALEMP3FRAME_12_16(doubled.data(), left, 3);
    EXPECT_EQ(doubled, (Samples{1, 1, 16384, 16384, -1, -1}));
}

// Three words written from index 2 of a 4-word ring fill slots 2 and 3, wrap to slot 0, and leave
// the position at slot 1.
TEST(KernelEdges, RingWritersWrapAtTheEnd) {
    int32_t ring[4] = {0, 0, 0, 0};
    const int32_t words[] = {11, 22, 33};
    void* pos = ring + 2;
    COPYMP3FRAME(ring, &pos, ring + 4, const_cast<int32_t*>(words), 12);
    EXPECT_EQ(ring[2], 11);
    EXPECT_EQ(ring[3], 22);
    EXPECT_EQ(ring[0], 33);
    EXPECT_EQ(pos, static_cast<void*>(ring + 1));

    int16_t src[] = {1, 2, 3, 4, 5, 6, 7, 8};
    int16_t slow[5] = {0, 0, 0, 0, 0};
    pos = slow + 3;
    // At speed 0.5, five samples from the source pick 1, 1, 2, 2, 3. They are written to ring
    // slots 3, 4, 0, 1, 2, so the position comes full circle back to slot 3.
    COPYSLICEMP3FRAME16(slow, &pos, slow + 5, src, 0.5f, 10);
    EXPECT_EQ(Samples(slow, slow + 5), (Samples{2, 2, 3, 1, 1})) << "a a b b c from position 3";
    EXPECT_EQ(pos, static_cast<void*>(slow + 3));

    int32_t fast[3] = {0, 0, 0};
    int32_t frames[] = {10, 20, 30, 40, 50, 60};
    pos = fast;
    // At speed 2, three frames pick source frames 0, 2 and 4. The third write wraps the position
    // back to the start of the 3-frame ring.
    COPYSLICEMP3FRAME32(fast, &pos, fast + 3, frames, 2.0f, 12);
    EXPECT_EQ(fast[0], 10);
    EXPECT_EQ(fast[1], 30);
    EXPECT_EQ(fast[2], 50);
    EXPECT_EQ(pos, static_cast<void*>(fast));

    uint8_t bytes[6] = {9, 9, 9, 9, 9, 9};
    pos = bytes + 4;
    // Three bytes cleared from offset 4 of a 6-byte ring hit slots 4, 5 and 0, leaving the
    // position at slot 1.
    ZEROBUFFER(bytes, &pos, bytes + 6, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0, 9, 9, 9, 0, 0}));
    EXPECT_EQ(pos, static_cast<void*>(bytes + 1));
}

// This stub exists only for its distinct address. It proves that installing a channel set leaves
// the pitch-shift role as it was.
void fakePitchShift(void*, const void*, float, int32_t) {}

// One channel gets the 16-bit sample kernels, with no pan kernel and a stereo-to-mono MP3
// converter. Two and six channels both get the 32-bit frame kernels, PAN16, and interleaving or
// doubling MP3 converters.
TEST(KernelEdges, DeviceKernelSetFollowsTheChannelCount) {
    klaDeviceKernels.pitchShift = fakePitchShift;
    klaInstallDeviceKernels(1);
    EXPECT_EQ(klaDeviceKernels.mix, MIX16);
    EXPECT_EQ(klaDeviceKernels.applyVolume, SCALE16);
    EXPECT_EQ(klaDeviceKernels.applyPan, nullptr);
    EXPECT_EQ(klaDeviceKernels.play, COPYRIGHT16);
    EXPECT_EQ(klaDeviceKernels.skipBackward, MOVESLICELEFT16);
    EXPECT_EQ(klaDeviceKernels.resampleFrame, COPYSLICEMP3FRAME16);
    EXPECT_EQ(klaDeviceKernels.convertStereoFrame, SCALEMP3FRAME_21_16);
    EXPECT_EQ(klaDeviceKernels.convertMonoFrame, SCALEMP3FRAME_11_16);
    for (int32_t channels : {2, 6}) {
        klaInstallDeviceKernels(channels);
        EXPECT_EQ(klaDeviceKernels.applyPan, PAN16);
        EXPECT_EQ(klaDeviceKernels.play, COPYRIGHT32);
        EXPECT_EQ(klaDeviceKernels.skip, MOVERIGHT32);
        EXPECT_EQ(klaDeviceKernels.playAtSpeed, COPYSLICERIGHT32);
        EXPECT_EQ(klaDeviceKernels.skipAtSpeed, MOVESLICERIGHT32);
        EXPECT_EQ(klaDeviceKernels.playBackward, COPYSLICELEFT32);
        EXPECT_EQ(klaDeviceKernels.resampleFrame, COPYSLICEMP3FRAME32);
        EXPECT_EQ(klaDeviceKernels.convertStereoFrame, SCALEMP3FRAME_22_16);
        EXPECT_EQ(klaDeviceKernels.convertMonoFrame, SCALEMP3FRAME_12_16);
    }
    EXPECT_EQ(klaDeviceKernels.pitchShift, fakePitchShift) << "the dsp module's roles stay";
}

} // namespace
