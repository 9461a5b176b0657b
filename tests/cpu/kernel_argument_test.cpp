// An exported kernel whose arguments fail its test must return without touching anything.
#include "sound/kla.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Each buffer is filled with its own byte value, so a stray write into any of them shows up as a
// changed byte. position starts 8 bytes into wave, and loops starts at 2. The struct is copyable,
// so a test can snapshot the whole scene before a call and compare it afterwards.
struct Scene {
    std::vector<uint8_t> dst = std::vector<uint8_t>(64, 0xEE);
    std::vector<uint8_t> src = std::vector<uint8_t>(64, 0x11);
    std::vector<uint8_t> wave = std::vector<uint8_t>(64, 0x22);
    void* position = nullptr;
    int32_t loops = 2;

    // position is set in the constructor, after wave exists, because it has to point into this
    // object's own wave data.
    Scene() { position = wave.data() + 8; }
    uint8_t* d() { return dst.data(); }
    uint8_t* s() { return src.data(); }
    uint8_t* start() { return wave.data(); }
    uint8_t* end() { return wave.data() + wave.size(); }
};

// Each entry pairs a label, printed on failure, with a captureless lambda. The lambda converts to
// a plain function pointer, so the table can be a const array.
struct Rejected {
    const char* call;
    void (*run)(Scene&);
};

// This NaN speed checks that a speed test rejects NaN, which fails every comparison, rather than
// letting it pass.
const float kNaN = std::nanf("");

// Every entry must be refused. The rejection rules shown are: counts under 2 bytes, zero or
// negative counts, and null pointers. Odd byte counts are refused for 16-bit kernels, and counts
// that are not whole 4-byte frames for 32-bit kernels. PAN16 is refused when neither gain is
// exactly 1.0f, so 0.9999999f fails too. Slice kernels are refused for a speed of zero or NaN, and
// for a speed whose sign runs against the kernel's direction: RIGHT needs a positive speed and
// LEFT a negative one.
const Rejected rejectedCalls[] = {
    {"ZERO 1 byte", [](Scene& x) { ZERO(x.d(), 1); }},
    {"ZERO 0 bytes", [](Scene& x) { ZERO(x.d(), 0); }},
    {"ZERO negative", [](Scene& x) { ZERO(x.d(), -8); }},
    {"ZERO null", [](Scene&) { ZERO(nullptr, 8); }},
    {"ZEROBUFFER 0", [](Scene& x) { ZEROBUFFER(x.start(), &x.position, x.end(), 0); }},
    {"ZEROBUFFER null start", [](Scene& x) { ZEROBUFFER(nullptr, &x.position, x.end(), 8); }},
    {"COPY 1 byte", [](Scene& x) { COPY(x.d(), x.s(), 1); }},
    {"COPY null dst", [](Scene& x) { COPY(nullptr, x.s(), 8); }},
    {"COPY null src", [](Scene& x) { COPY(x.d(), nullptr, 8); }},
    {"MIX16 odd", [](Scene& x) { MIX16(x.d(), x.s(), x.s(), 7); }},
    {"MIX16 1 byte", [](Scene& x) { MIX16(x.d(), x.s(), x.s(), 1); }},
    {"MIX16 null srcA", [](Scene& x) { MIX16(x.d(), nullptr, x.s(), 8); }},
    {"MIX16 null srcB", [](Scene& x) { MIX16(x.d(), x.s(), nullptr, 8); }},
    {"MIX16 null dst", [](Scene& x) { MIX16(nullptr, x.s(), x.s(), 8); }},
    {"SCALE16 odd", [](Scene& x) { SCALE16(x.d(), x.s(), 0.5f, 9); }},
    {"SCALE16 null src", [](Scene& x) { SCALE16(x.d(), nullptr, 0.5f, 8); }},
    {"SCALE16 null dst", [](Scene& x) { SCALE16(nullptr, x.s(), 0.5f, 8); }},
    {"PAN16 no gain of 1", [](Scene& x) { PAN16(x.d(), x.s(), 0.5f, 0.7f, 16); }},
    {"PAN16 nearly 1", [](Scene& x) { PAN16(x.d(), x.s(), 0.9999999f, 0.5f, 16); }},
    {"PAN16 odd", [](Scene& x) { PAN16(x.d(), x.s(), 1.0f, 0.5f, 15); }},
    {"PAN16 0 bytes", [](Scene& x) { PAN16(x.d(), x.s(), 1.0f, 0.5f, 0); }},
    {"COPYRIGHT16 0",
     [](Scene& x) { COPYRIGHT16(x.d(), x.start(), &x.position, x.end(), &x.loops, 0); }},
    {"COPYRIGHT32 negative",
     [](Scene& x) { COPYRIGHT32(x.d(), x.start(), &x.position, x.end(), &x.loops, -4); }},
    {"MOVERIGHT16 odd",
     [](Scene& x) { MOVERIGHT16(x.start(), &x.position, x.end(), &x.loops, 5); }},
    {"MOVERIGHT32 not whole frames",
     [](Scene& x) { MOVERIGHT32(x.start(), &x.position, x.end(), &x.loops, 6); }},
    {"COPYSLICERIGHT16 speed 0",
     [](Scene& x) { COPYSLICERIGHT16(x.d(), x.start(), &x.position, x.end(), &x.loops, 0.0f, 8); }},
    {"COPYSLICERIGHT16 backwards",
     [](Scene& x) {
         COPYSLICERIGHT16(x.d(), x.start(), &x.position, x.end(), &x.loops, -1.0f, 8);
     }},
    {"COPYSLICERIGHT16 NaN",
     [](Scene& x) { COPYSLICERIGHT16(x.d(), x.start(), &x.position, x.end(), &x.loops, kNaN, 8); }},
    {"COPYSLICERIGHT16 odd",
     [](Scene& x) { COPYSLICERIGHT16(x.d(), x.start(), &x.position, x.end(), &x.loops, 1.5f, 7); }},
    {"COPYSLICERIGHT32 half frame",
     [](Scene& x) { COPYSLICERIGHT32(x.d(), x.start(), &x.position, x.end(), &x.loops, 1.5f, 2); }},
    {"COPYSLICERIGHT32 not whole frames",
     [](Scene& x) {
         COPYSLICERIGHT32(x.d(), x.start(), &x.position, x.end(), &x.loops, 1.5f, 10);
     }},
    {"COPYSLICELEFT16 forwards",
     [](Scene& x) { COPYSLICELEFT16(x.d(), x.start(), &x.position, x.end(), &x.loops, 1.0f, 8); }},
    {"COPYSLICELEFT32 speed 0",
     [](Scene& x) { COPYSLICELEFT32(x.d(), x.start(), &x.position, x.end(), &x.loops, 0.0f, 8); }},
    {"MOVESLICERIGHT16 backwards",
     [](Scene& x) { MOVESLICERIGHT16(x.start(), &x.position, x.end(), &x.loops, -2.0f, 8); }},
    {"MOVESLICERIGHT32 not whole frames",
     [](Scene& x) { MOVESLICERIGHT32(x.start(), &x.position, x.end(), &x.loops, 2.0f, 6); }},
    {"MOVESLICELEFT16 forwards",
     [](Scene& x) { MOVESLICELEFT16(x.start(), &x.position, x.end(), &x.loops, 2.0f, 8); }},
    {"MOVESLICELEFT32 half frame",
     [](Scene& x) { MOVESLICELEFT32(x.start(), &x.position, x.end(), &x.loops, -2.0f, 2); }},
};

// Each entry gets a fresh scene and a copy of it taken before the call. After the call, all three
// buffers must match the copy byte for byte. The position pointer must be unchanged, and loops
// must still be 2.
TEST(KernelArguments, RejectedCallsTouchNothing) {
    for (const Rejected& r : rejectedCalls) {
        Scene scene;
        Scene before = scene;
        void* position = scene.position;
        r.run(scene);
        EXPECT_EQ(scene.dst, before.dst) << r.call;
        EXPECT_EQ(scene.src, before.src) << r.call;
        EXPECT_EQ(scene.wave, before.wave) << r.call;
        EXPECT_EQ(scene.position, position) << r.call;
        EXPECT_EQ(scene.loops, 2) << r.call;
    }
}

// The smallest accepted counts do run (so the rejections above are the tests, not chance).
TEST(KernelArguments, SmallestAcceptedCountsRun) {
    // ZERO with 2 bytes clears dst[0..1] and leaves dst[2]. COPY with 2 bytes at offset 4 puts
    // src[1], which is 0x11, into dst[5]. MOVERIGHT16 with one sample moves position from 8 to 10.
    Scene x;
    ZERO(x.d(), 2);
    EXPECT_EQ(x.dst[0], 0);
    EXPECT_EQ(x.dst[2], 0xEE);
    COPY(x.d() + 4, x.s(), 2);
    EXPECT_EQ(x.dst[5], 0x11);
    MOVERIGHT16(x.start(), &x.position, x.end(), &x.loops, 2);
    EXPECT_EQ(x.position, x.wave.data() + 10);
    // At speed 1, one 4-byte frame is copied from wave offset 10, so dst[8] becomes 0x22 and
    // position moves to 14.
    COPYSLICERIGHT32(x.d() + 8, x.start(), &x.position, x.end(), &x.loops, 1.0f, 4);
    EXPECT_EQ(x.position, x.wave.data() + 14);
    EXPECT_EQ(x.dst[8], 0x22);
    // With a left gain of 1 and a right gain of 0, the left sample is copied unchanged and the
    // right sample becomes 0.
    PAN16(x.d() + 12, x.s(), 1.0f, 0.0f, 4);
    EXPECT_EQ(x.dst[12], 0x11);
    EXPECT_EQ(x.dst[14], 0);
}

} // namespace
