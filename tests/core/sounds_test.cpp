// Waves and sounds: the slot rule, handle checks, setter rules, play ranges and lengths.
#include <gtest/gtest.h>

#include <functional>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core_test_support.h"
#include "fake_console.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/core/tables.h"
#include "tests/support/loud_skip.h"

namespace {

// Keeps one engine open across the whole suite, opened once and closed once, and gives each test a
// fresh test plug. Sound records and their channel buffers therefore carry over from test to test.
// TearDown checks that destroying the waves also released every record, so a leak in one test
// fails that test rather than a later one.
class Sounds : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 256), 1); }
    static void TearDownTestSuite() { closeEngine(); }
    void SetUp() override { plug = loadTestPlug(testPlugFolder()); }
    // Every wave goes, and with it every sound.
    void TearDown() override {
        // Every record's wave start must be cleared afterwards, and nothing may be left in the
        // retired count.
        destroyAllWaves();
        for (int32_t i = 0; i < klaSoundCount(); ++i)
            EXPECT_EQ(klaSoundAt(i)->waveStart.load(), nullptr) << "record " << i;
        EXPECT_EQ(klaRetiredCount(), 0);
    }
    TestPlug plug;
};

// Gives the start address of a wave's samples. It gives null if the handle is refused, because a
// failing call writes nothing into start.
uint8_t* samplesOf(int32_t wave) {
    void* start = nullptr;
    KLA_GET_WAVEPOINTERS(wave, &start, nullptr, nullptr);
    return static_cast<uint8_t*>(start);
}

// Shows that sounds started without an out-handle still take sound records, in order 0 and 1. When
// they end, the records are freed but keep their channel buffers for the next sound. A freed wave
// slot is also handed out before any new one.
TEST_F(Sounds, SlotRuleReusesFreeRecordsAndTheirBuffers) {
    int32_t wave = makeWave(rampSamples(200)); // 100 frames: ends in the first buffer
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
    EXPECT_EQ(klaSoundAt(0)->waveStart.load(), samplesOf(wave));
    EXPECT_EQ(klaSoundAt(1)->waveStart.load(), samplesOf(wave));
    // Record 0 was started with a null out-handle, so it is marked as having no handle.
    EXPECT_EQ(klaSoundAt(0)->hasHandle.load(), 0);
    // Kept so the buffer can be compared after the record has been freed and taken again.
    uint8_t* firstBuffer = klaSoundAt(0)->channelBuffer.load();
    // One 256-frame buffer runs past both 100-frame sounds, so both end within this pump.
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(klaSoundAt(0)->waveStart.load(), nullptr) << "freed in the call it ended in";
    EXPECT_EQ(klaSoundAt(1)->waveStart.load(), nullptr);
    EXPECT_EQ(klaSoundAt(0)->channelBuffer.load(), firstBuffer) << "the buffer stays";

    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, &sound), 1);
    // The lowest free record, 0, is taken again, and it brings its old buffer along.
    EXPECT_EQ(sound, 0);
    EXPECT_EQ(klaSoundAt(0)->channelBuffer.load(), firstBuffer);

    int32_t second = makeWave(rampSamples(8));
    int32_t third = makeWave(rampSamples(8));
    // Wave handles are consecutive here, so a freed slot can be told apart from a new one.
    EXPECT_EQ(second, wave + 1);
    ASSERT_EQ(KLA_DESTROY_WAVE(&second), 1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(makeWave(rampSamples(8)), wave + 1) << "the freed wave slot comes first";
    EXPECT_EQ(makeWave(rampSamples(8)), third + 1);
}

// KLA_CREATE_WAVE writes nothing unless both out-pointers are given. A zero length fails but still
// writes -1. On success it allocates the frames zeroed, at 4 bytes each for two 16-bit channels.
TEST_F(Sounds, CreateWaveChecksItsArguments) {
    int32_t wave = 5;
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(KLA_CREATE_WAVE(10, nullptr, &data), 0);
    EXPECT_EQ(KLA_CREATE_WAVE(10, &wave, nullptr), 0);
    EXPECT_EQ(wave, 5) << "nothing written without both out-pointers";
    EXPECT_EQ(KLA_CREATE_WAVE(0, &wave, &data), 0);
    EXPECT_EQ(wave, -1);
    ASSERT_EQ(KLA_CREATE_WAVE(441, &wave, &data), 1);
    void *start, *end;
    int32_t channels = 0;
    ASSERT_EQ(KLA_GET_WAVEPOINTERS(wave, &start, &end, &channels), 1);
    EXPECT_EQ(start, data);
    // For example, 441 frames × 4 bytes = 1764 bytes from start to end.
    EXPECT_EQ(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start), 441 * 4);
    EXPECT_EQ(channels, 2);
    for (int32_t i = 0; i < 441 * 4; ++i) ASSERT_EQ(static_cast<uint8_t*>(data)[i], 0);
    EXPECT_EQ(KLA_GET_WAVEPOINTERS(wave, nullptr, nullptr, nullptr), 1);

    // klaStoreWave adopts a block the caller already holds. It refuses a null block or a size of 0
    // with -1. On success the wave's samples are at the block's own address.
    EXPECT_EQ(klaStoreWave(nullptr, 8), -1);
    void* block = malloc(8);
    EXPECT_EQ(klaStoreWave(block, 0), -1);
    int32_t stored = klaStoreWave(block, 8);
    EXPECT_GE(stored, 0);
    EXPECT_EQ(samplesOf(stored), block);
}

// Every call given a refused handle must return 0 and leave its out-variables untouched. The
// handles tried are -1, a destroyed record, one far past the table, and INT32_MIN. The wave calls
// add 1000, so even the stale and -1 handles reach wave numbers that do not exist.
TEST_F(Sounds, InvalidHandlesChangeNothing) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t destroyed = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &destroyed), 1);
    // Keeps the number of a destroyed record, to check that a freed slot is refused like a
    // never-used one.
    int32_t stale = destroyed;
    ASSERT_EQ(KLA_DESTROY_SOUND(&destroyed), 1);
    EXPECT_EQ(destroyed, -1);
    float f = 42;
    int32_t i = 42;
    void* p = nullptr;
    const std::function<int32_t(int32_t)> calls[] = {
        [&](int32_t h) { return KLA_PLAY_SOUND(h, 1); },
        [&](int32_t h) { return KLA_DESTROY_SOUND(&h); },
        [&](int32_t h) { return KLA_GET_SOUNDLENGTH(h, &i); },
        [&](int32_t h) { return KLA_GET_SOUNDPOINTERS(h, &p, &p, &p); },
        [&](int32_t h) { return KLA_SET_SOUNDPOINTERS(h, nullptr, nullptr, nullptr); },
        [&](int32_t h) { return KLA_SET_SOUNDSPEED(h, 2.0f); },
        [&](int32_t h) { return KLA_GET_SOUNDSPEED(h, &f); },
        [&](int32_t h) { return KLA_SET_SOUNDVOLUME(h, 2.0f); },
        [&](int32_t h) { return KLA_GET_SOUNDVOLUME(h, &f); },
        [&](int32_t h) { return KLA_SET_SOUNDPAN(h, 1.0f); },
        [&](int32_t h) { return KLA_GET_SOUNDPAN(h, &f); },
        [&](int32_t h) { return KLA_SET_SOUNDLOOPS(h, 3); },
        [&](int32_t h) { return KLA_GET_SOUNDLOOPS(h, &i); },
        [&](int32_t h) { return KLA_SET_SOUNDMUTED(h, 1); },
        [&](int32_t h) { return KLA_GET_SOUNDMUTED(h, &i); },
        [&](int32_t h) { return KLA_SET_SOUNDPAUSED(h, 1); },
        [&](int32_t h) { return KLA_GET_SOUNDPAUSED(h, &i); },
        [&](int32_t h) { return KLA_SET_SOUNDCALLBACK(h, nullptr); },
        [&](int32_t h) { return KLA_ENABLE_SOUNDCALLBACK(h); },
        [&](int32_t h) { return KLA_DISABLE_SOUNDCALLBACK(h); },
        [&](int32_t h) { return KLA_GET_WAVELENGTH(h + 1000, &i); },
        [&](int32_t h) { return KLA_GET_WAVEPOINTERS(h + 1000, &p, &p, &i); },
        [&](int32_t h) { return KLA_PLAY_WAVE(h + 1000, 1, 1.0f, 1.0f, 0.0f, nullptr); },
        [&](int32_t h) { return KLA_CREATE_SOUND(h + 1000, &i); },
    };
    for (int32_t handle : {-1, stale, 1 << 20, INT32_MIN}) {
        for (size_t c = 0; c < sizeof calls / sizeof calls[0]; ++c)
            EXPECT_EQ(calls[c](handle), 0) << "call " << c << " handle " << handle;
    }
    // f and i still hold their 42 sentinels, so no failing call wrote through them.
    EXPECT_EQ(f, 42.0f);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(p, nullptr);

    // Even with a valid handle, a null out-pointer makes the call fail.
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    EXPECT_EQ(KLA_GET_SOUNDSPEED(sound, nullptr), 0);
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(sound, nullptr), 0);
    EXPECT_EQ(KLA_GET_SOUNDLENGTH(sound, nullptr), 0);
    EXPECT_EQ(KLA_CREATE_SOUND(wave, nullptr), 0);
    EXPECT_EQ(KLA_DESTROY_SOUND(nullptr), 0);
    EXPECT_EQ(KLA_DESTROY_WAVE(nullptr), 0);
    EXPECT_EQ(KLA_GET_WAVELENGTH(wave, nullptr), 0);
}

// Setters store clamped values, and the getters return them exactly. A speed of 0 or NaN becomes
// 1. Speed magnitudes are kept between 1.5258e-6 and 16383, with the sign kept. Volumes are capped
// at 2, and anything below 0.0001, negative or NaN becomes 0. Pan is clamped to -1..1, with NaN
// becoming 0. Negative loop counts become INT32_MAX. Muted and paused flags are stored exactly as
// given.
TEST_F(Sounds, SettersClamp) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    const struct {
        float given, stored;
    } speeds[] = {{0.0f, 1.0f},           {20000.0f, 16383.0f},
                  {-1e-7f, -1.5258e-6f},  {1e-9f, 1.5258e-6f},
                  {-20000.0f, -16383.0f}, {1.5f, 1.5f},
                  {-2.0f, -2.0f},         {NAN, 1.0f},
                  {INFINITY, 16383.0f},   {16383.0f, 16383.0f}},
      volumes[] = {{0.00005f, 0.0f}, {0.0001f, 0.0001f}, {3.0f, 2.0f},
                   {0.5f, 0.5f},     {-1.0f, 0.0f},      {NAN, 0.0f}};
    for (const auto& s : speeds) {
        float stored = 0;
        EXPECT_EQ(KLA_SET_SOUNDSPEED(sound, s.given), 1);
        EXPECT_EQ(KLA_GET_SOUNDSPEED(sound, &stored), 1);
        EXPECT_EQ(stored, s.stored) << "speed " << s.given;
    }
    for (const auto& v : volumes) {
        float stored = 0;
        EXPECT_EQ(KLA_SET_SOUNDVOLUME(sound, v.given), 1);
        EXPECT_EQ(KLA_GET_SOUNDVOLUME(sound, &stored), 1);
        EXPECT_EQ(stored, v.stored) << "volume " << v.given;
    }
    const struct {
        float given, stored, left, right;
    } pans[] = {{0.5f, 0.5f, 0.5f, 1.0f},      {-2.0f, -1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f, 1.0f},
                {-0.25f, -0.25f, 1.0f, 0.75f}, {0.0f, 0.0f, 1.0f, 1.0f},   {NAN, 0.0f, 1.0f, 1.0f}};
    for (const auto& p : pans) {
        // Starts at 9, outside the pan range, so a getter that wrote nothing would show.
        float stored = 9;
        EXPECT_EQ(KLA_SET_SOUNDPAN(sound, p.given), 1);
        EXPECT_EQ(KLA_GET_SOUNDPAN(sound, &stored), 1);
        EXPECT_EQ(stored, p.stored) << "pan " << p.given;
        // The mixer derives both gains from the stored pan.
        float left = 9, right = 9;
        // The side the pan points to stays at gain 1, and the other side falls linearly. For
        // example, pan 0.5 gives left 0.5 and right 1, and pan -0.25 gives left 1 and right 0.75.
        klaPanGains(klaSoundAt(sound)->voice.pan.load(), &left, &right);
        EXPECT_EQ(left, p.left) << "pan " << p.given;
        EXPECT_EQ(right, p.right) << "pan " << p.given;
    }
    const struct {
        int32_t given, stored;
    } loops[] = {{-1, INT32_MAX}, {INT32_MIN, INT32_MAX}, {0, 0}, {5, 5}, {INT32_MAX, INT32_MAX}};
    for (const auto& l : loops) {
        int32_t stored = 0;
        EXPECT_EQ(KLA_SET_SOUNDLOOPS(sound, l.given), 1);
        EXPECT_EQ(KLA_GET_SOUNDLOOPS(sound, &stored), 1);
        EXPECT_EQ(stored, l.stored) << "loops " << l.given;
    }
    // 7 and -3 come back unchanged, so neither flag is reduced to 0 or 1.
    int32_t flag = 0;
    EXPECT_EQ(KLA_SET_SOUNDMUTED(sound, 7), 1);
    EXPECT_EQ(KLA_GET_SOUNDMUTED(sound, &flag), 1);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(KLA_SET_SOUNDPAUSED(sound, -3), 1);
    EXPECT_EQ(KLA_GET_SOUNDPAUSED(sound, &flag), 1);
    EXPECT_EQ(flag, -3);
}

// Compares a played sound with a created one. Loops 0 in KLA_PLAY_WAVE is stored as INT32_MAX, and
// speed 0 as 1. Volume 5 is kept above the setter's cap of 2, while pan -3 is clamped to -1. A
// created sound starts at loops 0, speed 1, volume 1 and pan 0. Both start unpaused, unmuted, with
// no callback, and with a buffer of the plug buffer size plus 512 bytes.
TEST_F(Sounds, PlayWaveAndCreateSoundStartValues) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t played = -1, created = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 0.0f, 5.0f, -3.0f, &played), 1);
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &created), 1);
    struct Expect {
        int32_t handle, loops;
        float speed, volume, pan;
    };
    for (const Expect& e :
         {Expect{played, INT32_MAX, 1.0f, 5.0f, -1.0f}, Expect{created, 0, 1.0f, 1.0f, 0.0f}}) {
        KlaSound* s = klaSoundAt(e.handle);
        EXPECT_EQ(klaLoops(s), e.loops);
        EXPECT_EQ(s->speed.load(), e.speed);
        EXPECT_EQ(s->voice.volume.load(), e.volume) << "the play volume is taken unchanged";
        EXPECT_EQ(s->voice.pan.load(), e.pan);
        EXPECT_EQ(s->hasHandle.load(), 1);
        EXPECT_EQ(s->paused.load(), 0);
        EXPECT_EQ(s->muted.load(), 0);
        EXPECT_EQ(s->voice.callback.load(), nullptr);
        // On a fresh record the check copy equals the buffer address. The corrupt-buffer test
        // below shows what happens when they differ.
        EXPECT_EQ(s->channelBuffer.load(), s->bufferCheck.load());
        EXPECT_EQ(s->channelBufferBytes.load(), KLA_GET_PLUGBUFFERSIZE() + 512);
        // 64 samples of 2 bytes span 128 bytes.
        EXPECT_EQ(s->waveEnd.load() - s->waveStart.load(), 128);
    }

    // KLA_PLAY_SOUND starts at the wave's beginning even when the loop starts later.
    uint8_t* data = samplesOf(wave);
    // Sets the loop to bytes 40..100 with the position at 60. KLA_PLAY_SOUND then moves the
    // position to byte 0, keeps the loop, and turns -4 loops into INT32_MAX.
    ASSERT_EQ(KLA_SET_SOUNDPOINTERS(created, data + 40, data + 60, data + 100), 1);
    ASSERT_EQ(KLA_PLAY_SOUND(created, -4), 1);
    void *start, *position, *end;
    ASSERT_EQ(KLA_GET_SOUNDPOINTERS(created, &start, &position, &end), 1);
    EXPECT_EQ(start, data + 40);
    EXPECT_EQ(position, data);
    EXPECT_EQ(end, data + 100);
    int32_t loops = 0;
    KLA_GET_SOUNDLOOPS(created, &loops);
    EXPECT_EQ(loops, INT32_MAX);
}

// The play volume is taken as given, except that not-a-number becomes 0 as in the setter.
TEST_F(Sounds, PlayVolumeIsTakenUnchangedButNotANumber) {
    // Out-of-range values such as -1 and infinity are stored as given. NaN of either sign becomes
    // 0.
    int32_t wave = makeWave(rampSamples(64));
    const struct {
        float given, stored;
    } cases[] = {{5.0f, 5.0f},         {0.00005f, 0.00005f}, {-1.0f, -1.0f},
                 {INFINITY, INFINITY}, {NAN, 0.0f},          {-NAN, 0.0f}};
    for (const auto& c : cases) {
        int32_t sound = -1;
        float stored = -7.0f;
        ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, c.given, 0.0f, &sound), 1);
        ASSERT_EQ(KLA_GET_SOUNDVOLUME(sound, &stored), 1);
        EXPECT_EQ(stored, c.stored) << "volume " << c.given;
        KLA_DESTROY_SOUND(&sound);
    }
}

// KLA_SET_SOUNDPOINTERS normalises its range. Reversed ends are swapped, and ends are clamped into
// the wave. Addresses round down to 4-byte frames. An empty range is widened to one frame, forward
// at the wave start and backward at its end. A given position is clamped into the loop. A position
// left out is kept if it is inside the loop, and set to the loop start if it lies past the new end
// (300 becomes 40).
TEST_F(Sounds, SetSoundPointersRules) {
    int32_t wave = makeWave(rampSamples(200)); // 400 bytes
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    uint8_t* w = samplesOf(wave);
    struct Case {
        const char* what;
        int32_t start, position, end; // byte offsets, -1 = not given
        int32_t before;               // position before the call
        int32_t loopStart, loopEnd, expectPosition;
    };
    const int32_t none = -1;
    const Case cases[] = {
        {"plain", 40, 80, 200, 0, 40, 200, 80},
        {"reversed range is swapped", 200, 80, 40, 0, 40, 200, 80},
        {"end at the wave start", 0, none, 0, 0, 0, 4, 0},
        {"start at the wave end", 400, none, none, 0, 396, 400, 0},
        {"start before the wave", -400, none, 500, 0, 0, 400, 0},
        {"position below the range", 40, 8, 200, 0, 40, 200, 40},
        {"position beyond the range", 40, 300, 200, 0, 40, 200, 200},
        {"position kept inside the range", 40, none, 200, 100, 40, 200, 100},
        {"position past the new end restarts", 40, none, 200, 300, 40, 200, 40},
        {"addresses round down to frames", 41, 83, 202, 0, 40, 200, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the whole wave as its loop, with the position at "before", so no
        // case depends on the one before it.
        ASSERT_EQ(KLA_SET_SOUNDPOINTERS(sound, w, w + c.before, w + 400), 1);
        // Builds addresses by integer arithmetic, so offsets past the data such as 500 can be
        // passed. The value none becomes null, meaning "not given".
        auto at = [&](int32_t offset) -> void* {
            if (offset == none) return nullptr;
            return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(w) + offset);
        };
        // "start before the wave" passes an address below the data, never dereferenced.
        void* start = c.start == -400
                          ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(w) - 400)
                          : at(c.start);
        ASSERT_EQ(KLA_SET_SOUNDPOINTERS(sound, start, at(c.position), at(c.end)), 1);
        void *loopStart, *position, *loopEnd;
        ASSERT_EQ(KLA_GET_SOUNDPOINTERS(sound, &loopStart, &position, &loopEnd), 1);
        EXPECT_EQ(static_cast<uint8_t*>(loopStart) - w, c.loopStart);
        EXPECT_EQ(static_cast<uint8_t*>(loopEnd) - w, c.loopEnd);
        EXPECT_EQ(static_cast<uint8_t*>(position) - w, c.expectPosition);
    }
    // Each out-pointer may be left out.
    void* only = nullptr;
    // The getter fills only the out-pointers it is given.
    EXPECT_EQ(KLA_GET_SOUNDPOINTERS(sound, nullptr, &only, nullptr), 1);
    EXPECT_NE(only, nullptr);
}

// For a 2-byte wave, reversed ends come back as exactly 0..2. The range is not widened to a whole
// 4-byte frame past the data.
TEST_F(Sounds, PointersOfAWaveShorterThanFourBytesStayInside) {
    void* block = calloc(1, 2); // a single mono sample, as a loader might store it
    int32_t wave = klaStoreWave(block, 2);
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    uint8_t* w = static_cast<uint8_t*>(block);
    ASSERT_EQ(KLA_SET_SOUNDPOINTERS(sound, w + 2, nullptr, w), 1);
    void *start, *end;
    KLA_GET_SOUNDPOINTERS(sound, &start, nullptr, &end);
    EXPECT_EQ(start, w);
    EXPECT_EQ(end, w + 2);
}

// Lengths are in milliseconds at 44100 Hz. A minute is 2,646,000 frames, and × 1000 that is
// 2,646,000,000, which is past INT32_MAX, so the result shows the wider arithmetic. A sound's
// length scales with loops and divides by speed. A negative speed gives a negative length, and
// loops 0 counts as one pass (0.5 gives 2000). A very slow speed and INT32_MAX loops both give
// INT32_MAX. At 16383 the 0.06 ms comes out as 0.
TEST_F(Sounds, Lengths) {
    int32_t second = makeWave(std::vector<int16_t>(2 * 44100));
    int32_t length = 0;
    ASSERT_EQ(KLA_GET_WAVELENGTH(second, &length), 1);
    EXPECT_EQ(length, 1000);
    int32_t minute = makeWave(std::vector<int16_t>(2 * 44100 * 60)); // > 2147483 frames? no: 2.6M
    ASSERT_EQ(KLA_GET_WAVELENGTH(minute, &length), 1);
    EXPECT_EQ(length, 60000) << "no 32-bit overflow for long waves";

    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(second, &sound), 1);
    const struct {
        float speed;
        int32_t loops, expected;
    } cases[] = {
        {1.0f, 1, 1000}, {2.0f, 1, 500},        {-1.0f, 1, -1000}, {1.0f, 3, 3000},
        {0.5f, 0, 2000}, {1e-5f, 1, INT32_MAX}, {16383.0f, 1, 0},  {1.0f, INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        KLA_SET_SOUNDSPEED(sound, c.speed);
        KLA_SET_SOUNDLOOPS(sound, c.loops);
        ASSERT_EQ(KLA_GET_SOUNDLENGTH(sound, &length), 1);
        EXPECT_EQ(length, c.expected) << "speed " << c.speed << " loops " << c.loops;
    }
}

// Destroying a wave refuses both of its sounds, the played one and the created one. A sound on
// another wave stays valid. Only the wave variable is reset to -1. The sound that was playing is
// paused and its channel buffer released.
TEST_F(Sounds, DestroyWaveInvalidatesItsSounds) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t other = makeWave(rampSamples(64));
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &a), 1);
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &b), 1);
    ASSERT_EQ(KLA_CREATE_SOUND(other, &c), 1);
    ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
    EXPECT_EQ(wave, -1);
    EXPECT_EQ(a, 0) << "the callers' handle variables keep their numbers";
    int32_t loops = 0;
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(a, &loops), 0);
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(b, &loops), 0);
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(c, &loops), 1);
    EXPECT_EQ(klaSoundAt(a)->paused.load(), 1) << "a playing sound is paused before it goes";
    EXPECT_EQ(klaSoundAt(a)->channelBuffer.load(), nullptr);
}

TEST_F(Sounds, CorruptBufferIsReportedAndLeftAlone) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    KlaSound* record = klaSoundAt(sound);
    uint8_t* buffer = record->channelBuffer.load();
    // Makes the check copy disagree with the buffer by one byte.
    record->bufferCheck.store(buffer + 1);
    fakeConsoleClear();
    ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
    // KLA_DESTROY_WAVE prints the message. It clears the wave but keeps the buffer, and the check
    // is restored afterwards so the buffer can still be freed.
    EXPECT_EQ(fakeConsoleText(), "!!! pointer value are corrupt !!!\r\n");
    EXPECT_EQ(record->channelBuffer.load(), buffer);
    EXPECT_EQ(record->waveStart.load(), nullptr);
    record->bufferCheck.store(buffer); // let the engine free it later

    // KLA_DESTROY_SOUND says nothing about it.
    wave = makeWave(rampSamples(64));
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    record = klaSoundAt(sound);
    buffer = record->channelBuffer.load();
    record->bufferCheck.store(buffer + 1);
    fakeConsoleClear();
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    EXPECT_EQ(fakeConsoleText(), "");
    EXPECT_EQ(record->channelBuffer.load(), buffer);
    record->bufferCheck.store(buffer);
}

// Matches the callback signature the API takes, and does nothing.
void noteCallback(void*, int32_t, int32_t) {}

// Enable and disable fail until a callback is set. Setting a callback always leaves it disabled,
// even after it was enabled. Disable succeeds even when the callback is already off.
TEST_F(Sounds, SoundCallbackSwitches) {
    int32_t wave = makeWave(rampSamples(64));
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    EXPECT_EQ(KLA_ENABLE_SOUNDCALLBACK(sound), 0) << "no callback set";
    EXPECT_EQ(KLA_DISABLE_SOUNDCALLBACK(sound), 0);
    ASSERT_EQ(KLA_SET_SOUNDCALLBACK(sound, noteCallback), 1);
    EXPECT_EQ(klaSoundAt(sound)->voice.callbackEnabled.load(), 0);
    EXPECT_EQ(KLA_ENABLE_SOUNDCALLBACK(sound), 1);
    EXPECT_EQ(klaSoundAt(sound)->voice.callbackEnabled.load(), 1);
    ASSERT_EQ(KLA_SET_SOUNDCALLBACK(sound, noteCallback), 1);
    EXPECT_EQ(klaSoundAt(sound)->voice.callbackEnabled.load(), 0) << "setting disables";
    EXPECT_EQ(KLA_DISABLE_SOUNDCALLBACK(sound), 1);
}

// Starts a sound with too little address space left for its channel buffer.
void startSoundWithoutMemory() {
    setenv("KLA_TESTPLUG_FRAMES", "16777216", 1); // 64 MiB channel buffers
    if (openEngine(testPlugFolder(), 44100, 2, 256) != 1) _exit(3);
    int32_t wave = makeWave(rampSamples(64));
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    // The first field of /proc/self/statm is the process's current size in pages.
    if (!statm || fscanf(statm, "%ld %ld", &pages, &resident) != 2) _exit(4);
    fclose(statm);
    rlimit limit;
    // Allows only 16 MiB (16 << 20 bytes) beyond the current size. That is below the 64 MiB
    // channel buffer, so the allocation while starting the sound must fail.
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20);
    setrlimit(RLIMIT_AS, &limit);
    KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr);
    _exit(5); // not reached
}

// Out of memory while starting a sound: the program waits for a key and ends with status 1.
TEST(SoundsOutOfMemory, WaitsForAKeyAndExits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    WF_SKIP("an address-space limit does not fit the sanitizers' shadow memory");
#endif
    // Expects the child to end with status 1, with "waiting for a key" in its standard error.
    EXPECT_EXIT(startSoundWithoutMemory(), ::testing::ExitedWithCode(1), "waiting for a key");
}

} // namespace
