// The mixer over the test plug-in in pump mode: output bytes, order of the steps,
// saturation, the channel limit, freeing, counters and callbacks.
#include <gtest/gtest.h>

#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "core_test_support.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/output/mixer.h"
#include "sound/core/tables.h"
#include "sound/cpu/kernels.h"

namespace {

const int32_t kFrames = 256; // per device buffer
// Interleaved 16-bit values in one stereo buffer: 256 frames × 2 channels = 512; most expected
// vectors below are whole multiples of it.
const int32_t kSamples = 2 * kFrames;

// Each case starts with the engine open at 44,100 Hz with 256-frame buffers, the test plug-in
// loaded with an empty capture, and ramps off. TearDown puts back the engine-wide settings the
// cases change (channel limit, master volume, master callback, resampler, ramps), so none of them
// carries into the next case. The engine stays open between cases and is closed once, after the
// whole suite.
class Mixer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openEngineUnlessOpen(44100, kFrames), 1);
        plug = loadTestPlug(testPlugFolder());
        // Drops output captured by earlier cases, so capturedSamples holds only this case's
        // buffers.
        plug.clear();
        // These cases check the buffer-by-buffer arithmetic, where a change is heard whole from
        // the next buffer on; ramps_test.cpp checks the ramps.
        KLA_SET_RAMPS(0);
    }
    void TearDown() override {
        destroyAllWaves();
        KLA_SET_MAXCHANNELS(128);
        KLA_SET_MASTERVOLUME(1.0f);
        KLA_SET_MASTERCALLBACK(nullptr);
        KLA_SET_RESAMPLER(KLA_RESAMPLER_SINC);
        KLA_SET_RAMPS(1);
        // Once all waves are destroyed, the case expects klaRetiredCount to be back at 0.
        EXPECT_EQ(klaRetiredCount(), 0);
    }
    static void TearDownTestSuite() { closeEngine(); }
    TestPlug plug;
};

// A run of `count` identical 16-bit values; with an even count it is a stereo wave at one level in
// both channels.
std::vector<int16_t> constant(int32_t count, int16_t value) {
    return std::vector<int16_t>(static_cast<size_t>(count), value);
}

// What a callback saw: the master callback's calls go to seen, a sound's to soundSeen.
struct Seen {
    // The callbacks are plain function pointers with no user pointer, so what they record lives in
    // the two globals; each case resets the one it reads with Seen().
    int calls = 0;
    void* buffer = nullptr;
    int32_t channels = 0, frames = 0;
    // A copy taken during the call, because the buffer belongs to the engine and may be changed
    // after the callback returns, as halveInPlace does.
    std::vector<int16_t> samples;
} seen, soundSeen;

// Counts the call and keeps its arguments; frames × channels is the number of 16-bit values in the
// buffer, e.g. 256 × 2 = 512 for one stereo device buffer.
void remember(Seen* into, void* buffer, int32_t channels, int32_t frames) {
    into->calls += 1;
    into->buffer = buffer;
    into->channels = channels;
    into->frames = frames;
    const int16_t* s = static_cast<const int16_t*>(buffer);
    into->samples.assign(s, s + frames * channels);
}

void recordCall(void* buffer, int32_t channels, int32_t frames) {
    remember(&seen, buffer, channels, frames);
}

void recordSound(void* buffer, int32_t channels, int32_t frames) {
    remember(&soundSeen, buffer, channels, frames);
}

TEST_F(Mixer, SilenceStillReachesTheMasterCallback) {
    seen = Seen();
    ASSERT_EQ(KLA_SET_MASTERCALLBACK(recordCall), 1);
    ASSERT_EQ(KLA_ENABLE_MASTERCALLBACK(), 1);
    PlugInRecord* record = plug.record();
    // A first pump runs before counting starts; clearing the capture and the call count afterwards
    // makes only the next two pumps count.
    ASSERT_EQ(plug.pump(1), 1);
    plug.clear();
    seen.calls = 0;
    // Filling the device buffer with 0x55 bytes shows that the mixer writes the zeros itself
    // rather than leaving the old contents when nothing plays.
    memset(record->buffer, 0x55, record->bufferSize);
    ASSERT_EQ(plug.pump(2), 2);
    EXPECT_EQ(capturedSamples(plug), constant(2 * kSamples, 0));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.buffer, record->buffer);
    EXPECT_EQ(seen.channels, 2);
    // With two channels the frame count is bufferSize shifted right by 2: 1024 bytes (256 frames ×
    // 2 channels × 2 bytes) → 256.
    EXPECT_EQ(seen.frames, kFrames) << "bufferSize >> channels";
    // Once disabled, a further pump must not call it: the count stays at 2.
    KLA_DISABLE_MASTERCALLBACK();
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(seen.calls, 2);
}

// Records before changing the buffer, so seen holds what the engine passed in, then halves each
// value in place with integer division toward zero.
void halveInPlace(void* buffer, int32_t channels, int32_t frames) {
    recordCall(buffer, channels, frames);
    int16_t* s = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < frames * channels; ++i) s[i] = static_cast<int16_t>(s[i] / 2);
}

TEST_F(Mixer, MasterCallbackComesLastAndMayChangeTheOutput) {
    seen = Seen();
    int32_t wave = makeWave(constant(kSamples, 1000));
    KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr);
    KLA_SET_MASTERVOLUME(0.5f);
    KLA_SET_MASTERCALLBACK(halveInPlace);
    KLA_ENABLE_MASTERCALLBACK();
    ASSERT_EQ(plug.pump(1), 1);
    // 1000 × master volume 0.5 = 500 reaches the callback, and its halving gives the 250 the
    // device receives.
    EXPECT_EQ(seen.samples, constant(kSamples, 500)) << "after the master volume";
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 250)) << "the device gets its changes";
}

TEST_F(Mixer, OneSoundIsCopiedUnchangedAndFreedWhenItEnds) {
    // 1200 values = 600 stereo frames: two full 256-frame buffers and 88 frames of a third, in
    // which the sound ends.
    std::vector<int16_t> ramp = rampSamples(2 * 600);
    int32_t wave = makeWave(ramp);
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
    ASSERT_EQ(plug.pump(2), 2);
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 1);
    // The first sound takes record 0; a non-null waveStart means that record still holds the wave.
    EXPECT_NE(klaSoundAt(0)->waveStart.load(), nullptr);
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 1) << "counted at the start of the call";
    EXPECT_EQ(klaSoundAt(0)->waveStart.load(), nullptr) << "freed in the call it ended in";
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 0);
    // The ramp as written, followed by silence up to the four captured buffers (4 × 512 = 2048
    // values).
    std::vector<int16_t> expected = ramp;
    expected.resize(4 * kSamples, 0);
    EXPECT_EQ(capturedSamples(plug), expected);
}

TEST_F(Mixer, MixingSaturatesBeforeTheMasterVolume) {
    struct Case {
        int16_t a, b;
        float master;
        int16_t expected;
    };
    // The two sounds add with saturation to the int16 range before the master volume scales the
    // sum: 20000 + 20000 saturates to 32767 and × 0.5 gives 16383, not the 20000 that scaling each
    // sound first would give. Likewise −40000 → −32768 → −16384, and 1000 + 1000 = 2000 × 2 = 4000
    // with no saturation.
    const Case cases[] = {
        {30000, 10000, 1.0f, 32767}, {-30000, -10000, 1.0f, -32768}, {20000, 20000, 0.5f, 16383},
        {20000, -5000, 1.0f, 15000}, {-20000, -20000, 0.5f, -16384}, {1000, 1000, 2.0f, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " at " << c.master);
        int32_t a = makeWave(constant(kSamples, c.a));
        int32_t b = makeWave(constant(kSamples, c.b));
        KLA_SET_MASTERVOLUME(c.master);
        KLA_PLAY_WAVE(a, 1, 1.0f, 1.0f, 0.0f, nullptr);
        KLA_PLAY_WAVE(b, 1, 1.0f, 1.0f, 0.0f, nullptr);
        // Each case reads only its own buffer; both one-loop sounds are one buffer long and end in
        // that pump.
        plug.clear();
        ASSERT_EQ(plug.pump(1), 1);
        EXPECT_EQ(capturedSamples(plug), constant(kSamples, c.expected));
        KLA_DESTROY_WAVE(&a);
        KLA_DESTROY_WAVE(&b);
    }
}

TEST_F(Mixer, VolumeThenPanThenCallback) {
    soundSeen = Seen();
    int32_t wave = makeWave(constant(kSamples, 20000));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, 1.0f, 2.0f, 0.5f, &sound), 1);
    ASSERT_EQ(KLA_SET_SOUNDCALLBACK(sound, recordSound), 1);
    ASSERT_EQ(KLA_ENABLE_SOUNDCALLBACK(sound), 1);
    ASSERT_EQ(plug.pump(1), 1);
    // The right side stays at full level under pan 0.5; had the pan come before the volume, the
    // left would be 20000 × 0.5 × 2 = 20000 instead of 16383.
    std::vector<int16_t> expected(kSamples);
    for (int32_t i = 0; i < kSamples; i += 2) {
        expected[i] = 16383; // volume first: 20000 * 2 saturates, then half of 32767
        expected[i + 1] = 32767;
    }
    EXPECT_EQ(capturedSamples(plug), expected);
    EXPECT_EQ(soundSeen.calls, 1);
    // The callback works on the sound's own channel buffer, not the device buffer, and is given
    // the device's channel and frame counts.
    EXPECT_EQ(soundSeen.buffer, klaSoundAt(sound)->channelBuffer.load());
    EXPECT_EQ(soundSeen.channels, 2);
    EXPECT_EQ(soundSeen.frames, kFrames);
    EXPECT_EQ(soundSeen.samples, expected) << "the callback sees volume and pan applied";

    // A muted sound's callback is not called.
    KLA_PLAY_SOUND(sound, 1);
    // KLA_PLAY_SOUND above restarts the sound, which ended after its one buffer, so the muted pump
    // has a playing sound whose callback could have run; the count staying at 1 shows it did not.
    KLA_SET_SOUNDMUTED(sound, 1);
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(soundSeen.calls, 1);
}

// Zeroes the whole channel buffer: frames × channels values of 2 bytes each.
void silenceCallback(void* buffer, int32_t channels, int32_t frames) {
    memset(buffer, 0, static_cast<size_t>(frames) * channels * 2);
}

TEST_F(Mixer, CallbacksChangeWhatIsMixed) {
    int32_t loud = makeWave(constant(kSamples, 9000));
    int32_t quiet = makeWave(constant(kSamples, 7));
    int32_t sound = -1;
    KLA_PLAY_WAVE(loud, 1, 1.0f, 1.0f, 0.0f, &sound);
    KLA_PLAY_WAVE(quiet, 1, 1.0f, 1.0f, 0.0f, nullptr);
    KLA_SET_SOUNDCALLBACK(sound, silenceCallback);
    KLA_ENABLE_SOUNDCALLBACK(sound);
    ASSERT_EQ(plug.pump(1), 1);
    // The loud sound's callback zeroes it before the mix, so only the quiet sound's 7 reaches the
    // device; a callback run after mixing could not take the 9000 back out.
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 7));
}

TEST_F(Mixer, ChannelLimitKeepsTheLowestRecords) {
    // Each wave is four buffers long, so none ends during the three pumps here; the levels 100, 20
    // and 3 make every sum of them distinct.
    int32_t waves[3] = {makeWave(constant(4 * kSamples, 100)), makeWave(constant(4 * kSamples, 20)),
                        makeWave(constant(4 * kSamples, 3))};
    int32_t sounds[3];
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(KLA_PLAY_WAVE(waves[i], 1, 1.0f, 1.0f, 0.0f, &sounds[i]), 1);
    // With one channel only the lowest record, sound 0 at 100, is mixed; the other two stay at
    // their start.
    KLA_SET_MAXCHANNELS(1);
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 100));
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 3) << "all three count as playing";
    for (int32_t i = 1; i < 3; ++i) {
        void *start, *position;
        KLA_GET_SOUNDPOINTERS(sounds[i], &start, &position, nullptr);
        EXPECT_EQ(position, start) << "sound " << i << " waits without advancing";
    }
    // Two channels take records 0 and 1: 100 + 20 = 120.
    KLA_SET_MAXCHANNELS(2);
    plug.clear();
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 120));
    // A paused or muted record takes no list entry.
    KLA_SET_SOUNDPAUSED(sounds[0], 1);
    KLA_SET_SOUNDMUTED(sounds[1], 1);
    plug.clear();
    ASSERT_EQ(plug.pump(1), 1);
    // With record 0 paused and record 1 muted, record 2 gets an entry, so only its 3 is heard.
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 3));
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 2) << "muted counts, paused does not";
}

TEST_F(Mixer, MutedAndPausedSounds) {
    // 1400 values = 700 frames; at speed 1.5 one 256-frame buffer reads 384 frames, so the two
    // loops (1400 frames) end within the six pumps.
    int32_t wave = makeWave(rampSamples(2 * 700));
    int32_t audible = -1, muted = -1, paused = -1;
    KLA_PLAY_WAVE(wave, 2, 1.5f, 1.0f, 0.0f, &audible);
    KLA_PLAY_WAVE(wave, 2, 1.5f, 1.0f, 0.0f, &muted);
    KLA_PLAY_WAVE(wave, 2, 1.5f, 1.0f, 0.0f, &paused);
    KLA_SET_SOUNDMUTED(muted, 1);
    KLA_SET_SOUNDPAUSED(paused, 1);
    // The muted sound must advance and lose loops exactly as the audible one does in every pump,
    // though it is not heard.
    for (int32_t call = 0; call < 6; ++call) {
        ASSERT_EQ(plug.pump(1), 1);
        void *a, *m;
        int32_t loopsA, loopsM;
        KLA_GET_SOUNDPOINTERS(audible, nullptr, &a, nullptr);
        KLA_GET_SOUNDPOINTERS(muted, nullptr, &m, nullptr);
        KLA_GET_SOUNDLOOPS(audible, &loopsA);
        KLA_GET_SOUNDLOOPS(muted, &loopsM);
        EXPECT_EQ(a, m) << "call " << call;
        EXPECT_EQ(loopsA, loopsM) << "call " << call;
    }
    int32_t loops = -1;
    KLA_GET_SOUNDLOOPS(audible, &loops);
    EXPECT_EQ(loops, 0) << "both have ended";
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(muted, &loops), 1) << "records with handles stay";
    void *start, *position;
    // The paused sound never moved: its position is its start and both loops remain.
    KLA_GET_SOUNDPOINTERS(paused, &start, &position, nullptr);
    EXPECT_EQ(position, start);
    KLA_GET_SOUNDLOOPS(paused, &loops);
    EXPECT_EQ(loops, 2);
}

TEST_F(Mixer, CreatedSoundStaysAfterItEnds) {
    int32_t wave = makeWave(rampSamples(100));
    int32_t sound = -1;
    // A created sound starts with 0 loops and is not heard until KLA_PLAY_SOUND.
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 0)) << "loops 0: not playing";
    // 100 values = 50 frames, played out within the first of the two buffers.
    ASSERT_EQ(KLA_PLAY_SOUND(sound, 1), 1);
    ASSERT_EQ(plug.pump(2), 2);
    int32_t loops = -1;
    ASSERT_EQ(KLA_GET_SOUNDLOOPS(sound, &loops), 1);
    EXPECT_EQ(loops, 0);
    // Loops 0 makes the sound endless: loops starts at INT32_MAX and one 512-value buffer passes
    // the 100-value wave's end 5 times (500 values, then 12 into the sixth pass), leaving
    // INT32_MAX − 5.
    ASSERT_EQ(KLA_PLAY_SOUND(sound, 0), 1);
    ASSERT_EQ(plug.pump(1), 1);
    KLA_GET_SOUNDLOOPS(sound, &loops);
    EXPECT_EQ(loops, INT32_MAX - 5) << "endless: 100 samples per 512-sample buffer";
    ASSERT_EQ(KLA_SET_SOUNDLOOPS(sound, 0), 1);
    plug.clear();
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug), constant(kSamples, 0)) << "loops 0 stops the sound";
}

TEST_F(Mixer, ShortOrMissingBuffersAreIgnored) {
    int32_t wave = makeWave(rampSamples(4 * kSamples));
    KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr);
    // A copy of the plug-in's record, so the bad sizes and null buffer below leave the one the
    // plug-in uses untouched.
    PlugInRecord record = *plug.record();
    int16_t output[2] = {11, 22};
    int32_t played = KLA_GET_PLAYEDBYTES();
    record.buffer = output;
    // Two bytes hold less than one 16-bit stereo frame.
    record.bufferSize = 2;
    klaFillBuffer(&record);
    record.buffer = nullptr;
    record.bufferSize = 1024;
    klaFillBuffer(&record);
    klaFillBuffer(nullptr);
    // None of the three calls wrote the output, counted played bytes or moved the playing sound in
    // record 0.
    EXPECT_EQ(output[0], 11);
    EXPECT_EQ(output[1], 22);
    EXPECT_EQ(KLA_GET_PLAYEDBYTES(), played);
    void *start, *position;
    KLA_GET_SOUNDPOINTERS(0, &start, &position, nullptr);
    EXPECT_EQ(position, start);
}

// With the step resampler, every speed path gives exactly the bytes of the plain reference
// kernels.
TEST_F(Mixer, SpeedsMatchThePlainKernels) {
    // The step resampler is selected so the mixer can match the plain kernels byte for byte;
    // TearDown switches back to sinc.
    KLA_SET_RESAMPLER(KLA_RESAMPLER_STEP);
    struct Case {
        float speed;
        int32_t loops;
    };
    // Loops 0 means endless; the reference loop below counts it as INT32_MAX, the value an endless
    // sound starts from.
    const Case cases[] = {{1.0f, 3}, {1.5f, 4}, {0.5f, 2}, {-1.0f, 3}, {-2.5f, 5}, {3.0f, 0}};
    std::vector<int16_t> ramp = rampSamples(2 * 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " loops " << c.loops);
        int32_t wave = makeWave(ramp);
        void *start, *end;
        KLA_GET_WAVEPOINTERS(wave, &start, &end, nullptr);
        ASSERT_EQ(KLA_PLAY_WAVE(wave, c.loops, c.speed, 1.0f, 0.0f, nullptr), 1);
        plug.clear();
        ASSERT_EQ(plug.pump(6), 6);

        // The expected output comes from running the plain kernel once per buffer from the same
        // start, position, end and loop count the sound begins with; once loops reaches 0 the
        // remaining buffers stay silent.
        std::vector<int16_t> expected(6 * kSamples, 0);
        void* position = start;
        int32_t loops = c.loops < 1 ? INT32_MAX : c.loops;
        for (int32_t call = 0; call < 6 && loops > 0; ++call) {
            int16_t* out = expected.data() + call * kSamples;
            // Speed exactly 1 uses the plain copy kernel, other forward speeds the slice kernel
            // and backward speeds the left-slice kernel; the last argument is one buffer's 1024
            // bytes.
            if (c.speed == 1.0f)
                COPYRIGHT32_X86(out, start, &position, end, &loops, kSamples * 2);
            else if (c.speed > 0)
                COPYSLICERIGHT32_X86(out, start, &position, end, &loops, c.speed, kSamples * 2);
            else
                COPYSLICELEFT32_X86(out, start, &position, end, &loops, c.speed, kSamples * 2);
        }
        EXPECT_EQ(capturedSamples(plug), expected);
        KLA_DESTROY_WAVE(&wave);
    }
}

TEST_F(Mixer, CountersAndPlayTime) {
    // Reopened with 441-frame buffers, so 100 pumps are exactly 44,100 frames, one second: 44,100
    // × 4 bytes = 176,400 played bytes and 44,100 played samples, counted per frame.
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 441), 1);
    plug = loadTestPlug(testPlugFolder());
    // The counters never reset, so one second of playback shows as a difference.
    int32_t before = KLA_GET_PLAYEDBYTES();
    int32_t samplesBefore = KLA_GET_PLAYEDSAMPLES();
    double timeBefore = KLA_GET_PLAYTIME();
    int32_t wave = makeWave(rampSamples(2 * 441));
    // Endless, so it is still playing after the 100 pumps.
    KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr);
    ASSERT_EQ(plug.pump(100), 100);
    EXPECT_EQ(KLA_GET_PLAYEDBYTES() - before, 176400);
    EXPECT_EQ(KLA_GET_PLAYEDSAMPLES() - samplesBefore, 44100);
    EXPECT_NEAR(KLA_GET_PLAYTIME() - timeBefore, 1.0, 1e-9);
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 1);
    EXPECT_EQ(KLA_GET_PLAYINGSTREAMS(), 0);
    // After KLA_STOP no sound counts as playing, but the byte counter keeps what was played;
    // KLA_START puts the engine back to running for the cases that follow.
    KLA_STOP();
    EXPECT_EQ(KLA_GET_PLAYINGSOUNDS(), 0) << "only while running";
    EXPECT_EQ(KLA_GET_PLAYEDBYTES() - before, 176400) << "counted while initialised";
    KLA_START();
}

TEST_F(Mixer, MonoDeviceNeedsNoPan) {
    // Set only around this open, so the test plug-in comes up with one channel here.
    setenv("KLA_TESTPLUG_CHANNELS", "1", 1);
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, kFrames), 1);
    unsetenv("KLA_TESTPLUG_CHANNELS");
    plug = loadTestPlug(testPlugFolder());
    plug.clear();
    // kFrames mono values fill exactly one one-channel buffer.
    std::vector<int16_t> ramp = rampSamples(kFrames);
    int32_t wave = makeWave(ramp);
    KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.7f, nullptr);
    ASSERT_EQ(plug.pump(1), 1);
    EXPECT_EQ(capturedSamples(plug), ramp) << "pan has no effect on one channel";
    int32_t destroyed = wave;
    KLA_DESTROY_WAVE(&destroyed);
}

// A sound that outlives a KLA_INIT with a larger buffer gets a channel buffer that fits.
TEST_F(Mixer, LargerDeviceBufferAfterReInit) {
    int32_t wave = makeWave(rampSamples(2 * 4096));
    int32_t sound = -1;
    KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, &sound);
    // Reinitialised with 2048-frame buffers while the sound is alive; its channel buffer must grow
    // to 2048 frames × 4 bytes plus 512, 8704 bytes.
    ASSERT_EQ(KLA_INIT(44100, 2, 3, 2048, -1), 1);
    plug = loadTestPlug(testPlugFolder());
    plug.clear();
    EXPECT_EQ(klaSoundAt(sound)->channelBufferBytes.load(), 2048 * 4 + 512);
    ASSERT_EQ(plug.pump(1), 1);
    // The first pump gives the wave's first 2048 stereo frames unchanged.
    EXPECT_EQ(capturedSamples(plug), rampSamples(2 * 2048));
}

// Random ranges, positions and speeds over waves allocated to the byte: whatever the caller
// does, the mixer reads nothing outside a wave (AddressSanitizer watches).
TEST_F(Mixer, RandomRangesStayInsideTheirWaves) {
    // A fixed seed makes every run draw the same cases; pick(n) gives 0 to n − 1.
    std::mt19937 random(1234);
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % n); };
    const float speeds[] = {1.0f, 1.5f, 0.25f, -1.0f, -3.0f, 16383.0f, -16383.0f, 1.5258e-6f};
    for (const char* channels : {"2", "1"}) {
        SCOPED_TRACE(channels);
        setenv("KLA_TESTPLUG_CHANNELS", channels, 1);
        ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, kFrames), 1);
        unsetenv("KLA_TESTPLUG_CHANNELS");
        plug = loadTestPlug(testPlugFolder());
        for (int32_t round = 0; round < 300; ++round) {
            // 2 to 1400 bytes, always even; sizes such as 6 leave half a stereo frame at the end.
            int32_t bytes = 2 + 2 * pick(700); // also lengths that are not whole stereo frames
            void* block = malloc(bytes);
            memset(block, 0x11, bytes);
            int32_t wave = klaStoreWave(block, bytes);
            ASSERT_GE(wave, 0);
            uint8_t* w = static_cast<uint8_t*>(block);
            int32_t sound = -1;
            KLA_PLAY_WAVE(wave, 1 + pick(4), speeds[pick(8)], 1.0f, 0.0f, &sound);
            for (int32_t step = 0; step < 4; ++step) {
                // A null pointer in a quarter of the draws, otherwise an address from 4 bytes
                // before the wave to 4 bytes past its end.
                auto somewhere = [&]() -> void* {
                    if (pick(4) == 0) return nullptr;
                    // Also just outside either end, never dereferenced there.
                    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(w) +
                                                   pick(bytes + 9) - 4);
                };
                KLA_SET_SOUNDPOINTERS(sound, somewhere(), somewhere(), somewhere());
                KLA_SET_SOUNDSPEED(sound, speeds[pick(8)]);
                if (pick(3) == 0) KLA_PLAY_SOUND(sound, 1 + pick(3));
                if (pick(3) == 0) KLA_SET_SOUNDLOOPS(sound, 1 + pick(3));
                // Nothing is compared here; each pump mixes one buffer after a set of random
                // changes, and the check is that reading stays inside the wave.
                ASSERT_EQ(plug.pump(1), 1);
            }
            KLA_DESTROY_WAVE(&wave);
        }
    }
}

} // namespace

namespace {

// A sound that has played out keeps its position on its range, whatever its speed: the
// position a caller reads back always points into the wave.
TEST_F(Mixer, FinishedSoundKeepsItsPositionInsideTheWave) {
    // A 1-frame and a 37-frame wave both end within the first 256-frame buffer at these speeds, so
    // two pumps leave loops at 0.
    for (int32_t frames : {1, 37}) {
        for (float speed : {1.0f, 3.5f, -3.5f, 16383.0f, -16383.0f, -1.0f}) {
            SCOPED_TRACE(testing::Message() << frames << " frames at speed " << speed);
            int32_t wave = makeWave(rampSamples(2 * frames));
            int32_t sound = -1;
            ASSERT_EQ(KLA_PLAY_WAVE(wave, 1, speed, 1.0f, 0.0f, &sound), 1);
            ASSERT_EQ(plug.pump(2), 2);
            int32_t loops = -1;
            KLA_GET_SOUNDLOOPS(sound, &loops);
            EXPECT_EQ(loops, 0);
            void *first, *last, *start, *position, *end;
            KLA_GET_WAVEPOINTERS(wave, &first, &last, nullptr);
            KLA_GET_SOUNDPOINTERS(sound, &start, &position, &end);
            // The wave's first and last pointers bound where the ended sound may stand, inclusive
            // at both ends.
            EXPECT_GE(position, first);
            EXPECT_LE(position, last);
            KLA_DESTROY_WAVE(&wave);
        }
    }
}

} // namespace
