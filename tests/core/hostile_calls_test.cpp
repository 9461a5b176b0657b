// Hostile callers: every exported function before KLA_INIT and after KLA_EXIT, with handles
// that name nothing, and with values at and beyond every edge. Each call must give its
// documented answer (0 and -1, or the clamp) or fail cleanly; none may crash, hang or report
// success for a failure. Run under AddressSanitizer + UBSan as well.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "core_test_support.h"
#include "sound/core/engine_state.h"
#include "sound/core/tables.h"

namespace {

// This value is preset into each integer out-variable before a call, and outsUntouched compares
// against it afterwards, so a write by a failing call shows up unless it stores this very value.
const int32_t kUntouched = 0x5a5a5a5a;
void* const kUntouchedPointer = reinterpret_cast<void*>(uintptr_t{0x5a5a5a5a});

// The handle the calls below are given, and the out-variables they may write.
int32_t handle = -1;
// Captureless lambdas are needed to fit the plain function pointer in Call, so the call lambdas
// reach their handle and out-variables through these globals.
struct Outs {
    int32_t number, number2, number3;
    float value;
    void *pointer, *pointer2, *pointer3;
} outs;

void presetOuts() {
    outs.number = outs.number2 = outs.number3 = kUntouched;
    // The float marker is compared with ==, so it has to be an ordinary number and not NaN.
    outs.value = -12345.0f;
    outs.pointer = outs.pointer2 = outs.pointer3 = kUntouchedPointer;
}

bool outsUntouched() {
    return outs.number == kUntouched && outs.number2 == kUntouched && outs.number3 == kUntouched &&
           outs.value == -12345.0f && outs.pointer == kUntouchedPointer &&
           outs.pointer2 == kUntouchedPointer && outs.pointer3 == kUntouchedPointer;
}

void someCallback(void*, int32_t, int32_t) {}

// One table row: run makes the call and returns its result, and expected is the answer it must
// give.
struct Call {
    const char* name;
    int32_t (*run)();
    int32_t expected;
};

// Calls on a handle that names no sound: all fail and write nothing.
const Call soundCalls[] = {
    {"KLA_PLAY_SOUND", [] { return KLA_PLAY_SOUND(handle, 1); }, 0},
    {"KLA_DESTROY_SOUND",
     [] {
         // The destroy call writes through a pointer to the handle. It is seeded with the handle,
         // and an unchanged value is turned back into the marker, so leaving the variable alone
         // passes the untouched check while writing anything else, such as -1, fails it.
         outs.number = handle;
         int32_t result = KLA_DESTROY_SOUND(&outs.number);
         if (outs.number == handle) outs.number = kUntouched; // left as it was
         return result;
     },
     0},
    {"KLA_GET_SOUNDLENGTH", [] { return KLA_GET_SOUNDLENGTH(handle, &outs.number); }, 0},
    {"KLA_GET_SOUNDPOINTERS",
     [] { return KLA_GET_SOUNDPOINTERS(handle, &outs.pointer, &outs.pointer2, &outs.pointer3); },
     0},
    {"KLA_SET_SOUNDPOINTERS", [] { return KLA_SET_SOUNDPOINTERS(handle, &outs, &outs, &outs); }, 0},
    {"KLA_SET_SOUNDSPEED", [] { return KLA_SET_SOUNDSPEED(handle, 2.0f); }, 0},
    {"KLA_GET_SOUNDSPEED", [] { return KLA_GET_SOUNDSPEED(handle, &outs.value); }, 0},
    {"KLA_SET_SOUNDVOLUME", [] { return KLA_SET_SOUNDVOLUME(handle, 0.5f); }, 0},
    {"KLA_GET_SOUNDVOLUME", [] { return KLA_GET_SOUNDVOLUME(handle, &outs.value); }, 0},
    {"KLA_SET_SOUNDPAN", [] { return KLA_SET_SOUNDPAN(handle, 0.5f); }, 0},
    {"KLA_GET_SOUNDPAN", [] { return KLA_GET_SOUNDPAN(handle, &outs.value); }, 0},
    {"KLA_SET_SOUNDLOOPS", [] { return KLA_SET_SOUNDLOOPS(handle, 3); }, 0},
    {"KLA_GET_SOUNDLOOPS", [] { return KLA_GET_SOUNDLOOPS(handle, &outs.number); }, 0},
    {"KLA_SET_SOUNDMUTED", [] { return KLA_SET_SOUNDMUTED(handle, 1); }, 0},
    {"KLA_GET_SOUNDMUTED", [] { return KLA_GET_SOUNDMUTED(handle, &outs.number); }, 0},
    {"KLA_SET_SOUNDPAUSED", [] { return KLA_SET_SOUNDPAUSED(handle, 1); }, 0},
    {"KLA_GET_SOUNDPAUSED", [] { return KLA_GET_SOUNDPAUSED(handle, &outs.number); }, 0},
    {"KLA_SET_SOUNDCALLBACK", [] { return KLA_SET_SOUNDCALLBACK(handle, someCallback); }, 0},
    {"KLA_ENABLE_SOUNDCALLBACK", [] { return KLA_ENABLE_SOUNDCALLBACK(handle); }, 0},
    {"KLA_DISABLE_SOUNDCALLBACK", [] { return KLA_DISABLE_SOUNDCALLBACK(handle); }, 0},
};

// Calls on a handle that names no wave.
const Call waveCalls[] = {
    {"KLA_DESTROY_WAVE",
     [] {
         // This uses the same seeding as the sound destroy: a variable left as it was counts as
         // untouched.
         outs.number = handle;
         int32_t result = KLA_DESTROY_WAVE(&outs.number);
         if (outs.number == handle) outs.number = kUntouched;
         return result;
     },
     0},
    {"KLA_GET_WAVELENGTH", [] { return KLA_GET_WAVELENGTH(handle, &outs.number); }, 0},
    {"KLA_GET_WAVEPOINTERS",
     [] { return KLA_GET_WAVEPOINTERS(handle, &outs.pointer, &outs.pointer2, &outs.number); }, 0},
    {"KLA_PLAY_WAVE with a handle",
     [] { return KLA_PLAY_WAVE(handle, 1, 1.0f, 1.0f, 0.0f, &outs.number); }, 0},
    {"KLA_PLAY_WAVE without", [] { return KLA_PLAY_WAVE(handle, 1, 1.0f, 1.0f, 0.0f, nullptr); },
     0},
    {"KLA_CREATE_SOUND", [] { return KLA_CREATE_SOUND(handle, &outs.number); }, 0},
};

// Engine-wide calls while no plug-in is open (before KLA_INIT, after KLA_EXIT).
const Call closedCalls[] = {
    {"KLA_START", [] { return KLA_START(); }, 0},
    {"KLA_STOP", [] { return KLA_STOP(); }, 1},
    {"KLA_EXIT", [] { return KLA_EXIT(); }, 1},
    {"KLA_GET_NUMOFPLUGOUTS", [] { return KLA_GET_NUMOFPLUGOUTS(); }, 0},
    {"KLA_GET_PLUGNAME", [] { return static_cast<int32_t>(strlen(KLA_GET_PLUGNAME())); }, 0},
    {"KLA_GET_PLUGDEVICE", [] { return static_cast<int32_t>(strlen(KLA_GET_PLUGDEVICE())); }, 0},
    {"KLA_GET_PLUGERROR", [] { return static_cast<int32_t>(strlen(KLA_GET_PLUGERROR())); }, 0},
    {"KLA_GET_PLUGRATE", [] { return KLA_GET_PLUGRATE(); }, 0},
    {"KLA_GET_PLUGBITS", [] { return KLA_GET_PLUGBITS(); }, 0},
    {"KLA_GET_PLUGCHANNELS", [] { return KLA_GET_PLUGCHANNELS(); }, 0},
    {"KLA_GET_PLUGBUFFERS", [] { return KLA_GET_PLUGBUFFERS(); }, 0},
    {"KLA_GET_PLUGBUFFERSIZE", [] { return KLA_GET_PLUGBUFFERSIZE(); }, 0},
    {"KLA_GET_PLUGFRAMES", [] { return KLA_GET_PLUGFRAMES(); }, 0},
    {"KLA_GET_PLUGFRAMESIZE", [] { return KLA_GET_PLUGFRAMESIZE(); }, 0},
    {"KLA_GET_PLUGSIGNED", [] { return KLA_GET_PLUGSIGNED(); }, 0},
    {"KLA_GET_PLUGRUNNING", [] { return KLA_GET_PLUGRUNNING(); }, 0},
    {"KLA_GET_PLUGREALTIME", [] { return KLA_GET_PLUGREALTIME(); }, KLA_REALTIME_NONE},
    {"KLA_GET_DEVICELOST", [] { return KLA_GET_DEVICELOST(); }, 0},
    {"KLA_GET_DEVICEINFO before any list",
     [] {
         // name starts null and then goes to strlen, so the call with index -1 must set it to a
         // string. The sum is 0 only when both calls return 0 and that string is empty.
         const char* name = nullptr;
         return KLA_GET_DEVICEINFO(-1, &name, nullptr) +
                KLA_GET_DEVICEINFO(INT32_MAX, nullptr, nullptr) +
                static_cast<int32_t>(strlen(name));
     },
     0},
    // A bad name is refused; choosing the default again clears its reason.
    {"KLA_SET_DEVICE",
     [] {
         // The three results are folded into one, so the row expects 1 only when both bad names
         // are refused and the null name is accepted.
         return static_cast<int32_t>(KLA_SET_DEVICE("no-prefix") == 0 &&
                                     KLA_SET_DEVICE("alsa:") == 0 && KLA_SET_DEVICE(nullptr) == 1);
     },
     1},
    {"KLA_GET_UNDERRUNS", [] { return KLA_GET_UNDERRUNS(); }, -1},
    {"KLA_GET_LATENCY", [] { return KLA_GET_LATENCY() == 0.0 ? 0 : 1; }, 0},
    {"KLA_GET_PLAYINGSOUNDS", [] { return KLA_GET_PLAYINGSOUNDS(); }, 0},
    {"KLA_GET_PLAYINGSTREAMS", [] { return KLA_GET_PLAYINGSTREAMS(); }, 0},
    {"KLA_GET_PLAYEDBYTES", [] { return KLA_GET_PLAYEDBYTES(); }, 0},
    {"KLA_GET_PLAYEDSAMPLES", [] { return KLA_GET_PLAYEDSAMPLES(); }, 0},
    {"KLA_GET_PLAYTIME", [] { return static_cast<int32_t>(KLA_GET_PLAYTIME() != 0.0); }, 0},
    {"KLA_SET_MASTERVOLUME", [] { return KLA_SET_MASTERVOLUME(0.5f); }, 0},
    {"KLA_GET_MASTERVOLUME", [] { return KLA_GET_MASTERVOLUME(&outs.value); }, 0},
    {"KLA_SET_MASTERCALLBACK", [] { return KLA_SET_MASTERCALLBACK(someCallback); }, 0},
    {"KLA_ENABLE_MASTERCALLBACK", [] { return KLA_ENABLE_MASTERCALLBACK(); }, 0},
    {"KLA_DISABLE_MASTERCALLBACK", [] { return KLA_DISABLE_MASTERCALLBACK(); }, 0},
    {"KLA_CREATE_WAVE",
     [] {
         int32_t result = KLA_CREATE_WAVE(100, &outs.number, &outs.pointer);
         // The call may write -1 as its handle; that answer is turned back into the marker, while
         // the data pointer must still hold its own marker.
         if (outs.number == -1) outs.number = kUntouched; // -1 is the documented answer
         return result;
     },
     0},
    {"KLA_SET_MASTERFILTER", [] { return KLA_SET_MASTERFILTER(0, 1000.0f, 6.0f, 1.0f, 1); }, 0},
    {"KLA_ENABLE_MASTERFILTER", [] { return KLA_ENABLE_MASTERFILTER(0); }, 0},
    {"KLA_DISABLE_MASTERFILTER", [] { return KLA_DISABLE_MASTERFILTER(0); }, 0},
    {"KLA_PITCHSHIFT",
     [] {
         int16_t samples[64];
         for (int16_t& s : samples) s = 1234;
         // Source and destination are the same buffer. The row returns 1 as soon as any sample has
         // changed, and it expects 0.
         KLA_PITCHSHIFT(samples, samples, 2.0f, 32);
         for (int16_t s : samples)
             if (s != 1234) return 1; // it did something
         return 0;
     },
     0},
    {"KLA_LOAD_WAVFILE",
     [] {
         int32_t result = KLA_LOAD_WAVFILE("/nonexistent.wav", &outs.number);
         if (outs.number == -1) outs.number = kUntouched;
         return result;
     },
     0},
    {"KLA_CREATE_MP3STREAM", [] { return KLA_CREATE_MP3STREAM("/nonexistent.mp3"); }, 0},
    {"KLA_PLAY_MP3STREAM", [] { return KLA_PLAY_MP3STREAM(1.0f, 0.0f); }, 0},
    {"KLA_END_MP3STREAM", [] { return KLA_END_MP3STREAM(); }, 1},
    {"KLA_CREATE_STREAM", [] { return KLA_CREATE_STREAM("/nonexistent.flac"); }, 0},
    {"KLA_PLAY_STREAM", [] { return KLA_PLAY_STREAM(1.0f, 0.0f); }, 0},
    {"KLA_END_STREAM", [] { return KLA_END_STREAM(); }, 1},
    {"KLA_SET_STREAMVOLUME", [] { return KLA_SET_STREAMVOLUME(0.5f); }, 0},
    {"KLA_GET_STREAMVOLUME", [] { return KLA_GET_STREAMVOLUME(&outs.value); }, 0},
    {"KLA_SET_STREAMPAN", [] { return KLA_SET_STREAMPAN(0.5f); }, 0},
    {"KLA_GET_STREAMPAN", [] { return KLA_GET_STREAMPAN(&outs.value); }, 0},
    {"KLA_SET_STREAMCALLBACK", [] { return KLA_SET_STREAMCALLBACK(someCallback); }, 0},
    {"KLA_ENABLE_STREAMCALLBACK", [] { return KLA_ENABLE_STREAMCALLBACK(); }, 0},
    {"KLA_DISABLE_STREAMCALLBACK", [] { return KLA_DISABLE_STREAMCALLBACK(); }, 0},
    {"KLA_GET_STREAMBUFFER",
     [] { return KLA_GET_STREAMBUFFER(&outs.pointer, &outs.number, &outs.number2); }, 0},
};

// Each call gets freshly preset outputs, so a write by one call is not blamed on the next, and
// every failure is labelled with its phase.
void runCalls(const Call* calls, size_t count, const char* when) {
    for (size_t i = 0; i < count; ++i) {
        presetOuts();
        EXPECT_EQ(calls[i].run(), calls[i].expected) << calls[i].name << " " << when;
        EXPECT_TRUE(outsUntouched()) << calls[i].name << " " << when << " wrote an out-pointer";
    }
}

// This overload takes the table length from the array type, so callers pass only the table.
template <size_t N> void runCalls(const Call (&calls)[N], const char* when) {
    runCalls(calls, N, when);
}

// Every handle-taking call with handles that name nothing while the engine is closed.
void runHandleCalls(const char* when) {
    // These handles cover negative, zero, small and extreme values; while the engine is closed,
    // none of them may name a sound or a wave.
    for (int32_t h : {-1, 0, 1, INT32_MAX, INT32_MIN}) {
        handle = h;
        runCalls(soundCalls, when);
        runCalls(waveCalls, when);
    }
}

class Hostile : public ::testing::Test {
  protected:
    // Every wave index below the current count is destroyed, which takes their sounds too, and
    // then the engine is closed, so the next test starts with no engine open.
    void TearDown() override {
        for (int32_t i = 0; i < klaWaveCount(); ++i) {
            int32_t wave = i;
            KLA_DESTROY_WAVE(&wave);
        }
        closeEngine();
    }
};

// Must run first: a fresh process that has never opened the engine.
TEST_F(Hostile, EveryCallBeforeInit) {
    // googletest runs a file's tests in the order they are defined unless shuffling is asked for,
    // so this test sees a process that has not yet opened the engine.
    runCalls(closedCalls, "before KLA_INIT");
    runHandleCalls("before KLA_INIT");
}

TEST_F(Hostile, EveryCallAfterExit) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    int32_t wave = makeWave(rampSamples(512));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    // The wave and its playing sound are still held when the engine closes, and their old handles
    // are tried below.
    closeEngine();
    runCalls(closedCalls, "after KLA_EXIT");
    runHandleCalls("after KLA_EXIT");
    // A handle that was valid before KLA_EXIT must be refused just like one that never named
    // anything.
    handle = sound;
    runCalls(soundCalls, "after KLA_EXIT, the sound's old handle");
    handle = wave;
    runCalls(waveCalls, "after KLA_EXIT, the wave's old handle");
}

TEST_F(Hostile, HandlesThatNameNothing) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    int32_t keep = makeWave(rampSamples(512)); // so that the tables are not empty
    int32_t gone = makeWave(rampSamples(512));
    int32_t sound = -1, ended = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(keep, &sound), 1);
    ASSERT_EQ(KLA_CREATE_SOUND(gone, &ended), 1);
    // Copies are taken first because each successful destroy writes -1 into the variable it is
    // given, as the checks that follow confirm.
    int32_t destroyedSound = sound, destroyedWave = gone;
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    EXPECT_EQ(sound, -1);
    EXPECT_EQ(KLA_DESTROY_SOUND(&sound), 0) << "destroyed twice through the same variable";
    // ended was created on gone, so destroying the wave removes it as well, and ended then names
    // nothing.
    ASSERT_EQ(KLA_DESTROY_WAVE(&gone), 1); // takes its sound with it
    EXPECT_EQ(gone, -1);
    EXPECT_EQ(KLA_DESTROY_WAVE(&gone), 0);

    // The counts are the first indices past each table, since table loops run from 0 up to below
    // the count; 1 << 30 lies far beyond them.
    const int32_t sounds = klaSoundCount(), waves = klaWaveCount();
    for (int32_t h :
         {-1, INT32_MIN, INT32_MAX, sounds, sounds + 1, 1 << 30, destroyedSound, ended}) {
        handle = h;
        runCalls(soundCalls, ("sound handle " + std::to_string(h)).c_str());
    }
    for (int32_t h : {-1, INT32_MIN, INT32_MAX, waves, 1 << 30, destroyedWave}) {
        handle = h;
        runCalls(waveCalls, ("wave handle " + std::to_string(h)).c_str());
    }
    // The wave that is left still works.
    EXPECT_EQ(KLA_PLAY_WAVE(keep, 1, 1.0f, 1.0f, 0.0f, nullptr), 1);
}

TEST_F(Hostile, NullPointers) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    int32_t wave = makeWave(rampSamples(512));
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    // The check after the table confirms that the KLA_CREATE_WAVE call refused for its null handle
    // left this pointer unwritten.
    void* data = kUntouchedPointer;
    int32_t number = kUntouched;
    // The calls run while the array is initialised, left to right in the order listed, and are
    // compared only afterwards. The pointer getter and setter accept all-null arguments, the
    // single-output getters refuse a null output, and setting a null callback is accepted while
    // enabling it afterwards is refused.
    const struct {
        const char* name;
        int32_t result, expected;
    } cases[] = {
        {"KLA_CREATE_WAVE handle", KLA_CREATE_WAVE(10, nullptr, &data), 0},
        {"KLA_CREATE_WAVE data", KLA_CREATE_WAVE(10, &number, nullptr), 0},
        {"KLA_DESTROY_WAVE", KLA_DESTROY_WAVE(nullptr), 0},
        {"KLA_GET_WAVELENGTH", KLA_GET_WAVELENGTH(wave, nullptr), 0},
        {"KLA_GET_WAVEPOINTERS", KLA_GET_WAVEPOINTERS(wave, nullptr, nullptr, nullptr), 1},
        {"KLA_CREATE_SOUND", KLA_CREATE_SOUND(wave, nullptr), 0},
        {"KLA_DESTROY_SOUND", KLA_DESTROY_SOUND(nullptr), 0},
        {"KLA_GET_SOUNDLENGTH", KLA_GET_SOUNDLENGTH(sound, nullptr), 0},
        {"KLA_GET_SOUNDPOINTERS", KLA_GET_SOUNDPOINTERS(sound, nullptr, nullptr, nullptr), 1},
        {"KLA_SET_SOUNDPOINTERS", KLA_SET_SOUNDPOINTERS(sound, nullptr, nullptr, nullptr), 1},
        {"KLA_GET_SOUNDSPEED", KLA_GET_SOUNDSPEED(sound, nullptr), 0},
        {"KLA_GET_SOUNDVOLUME", KLA_GET_SOUNDVOLUME(sound, nullptr), 0},
        {"KLA_GET_SOUNDPAN", KLA_GET_SOUNDPAN(sound, nullptr), 0},
        {"KLA_GET_SOUNDLOOPS", KLA_GET_SOUNDLOOPS(sound, nullptr), 0},
        {"KLA_GET_SOUNDMUTED", KLA_GET_SOUNDMUTED(sound, nullptr), 0},
        {"KLA_GET_SOUNDPAUSED", KLA_GET_SOUNDPAUSED(sound, nullptr), 0},
        {"KLA_SET_SOUNDCALLBACK", KLA_SET_SOUNDCALLBACK(sound, nullptr), 1},
        {"KLA_ENABLE_SOUNDCALLBACK without one", KLA_ENABLE_SOUNDCALLBACK(sound), 0},
        {"KLA_GET_MASTERVOLUME", KLA_GET_MASTERVOLUME(nullptr), 0},
        {"KLA_GET_MAXCHANNELS", KLA_GET_MAXCHANNELS(nullptr), 0},
        {"KLA_LOAD_WAVFILE name", KLA_LOAD_WAVFILE(nullptr, &number), 0},
        {"KLA_LOAD_WAVFILE handle", KLA_LOAD_WAVFILE("/nonexistent.wav", nullptr), 0},
        {"KLA_LOAD_MP3FILE name", KLA_LOAD_MP3FILE(nullptr, &number, nullptr), 0},
        {"KLA_LOAD_MP3FILE handle", KLA_LOAD_MP3FILE("/nonexistent.mp3", nullptr, nullptr), 0},
        {"KLA_LOAD_OGGFILE name", KLA_LOAD_OGGFILE(nullptr, &number, nullptr), 0},
        {"KLA_LOAD_OGGFILE handle", KLA_LOAD_OGGFILE("/nonexistent.ogg", nullptr, nullptr), 0},
        {"KLA_CREATE_MP3STREAM", KLA_CREATE_MP3STREAM(nullptr), 0},
        {"KLA_GET_STREAMVOLUME", KLA_GET_STREAMVOLUME(nullptr), 0},
        {"KLA_GET_STREAMPAN", KLA_GET_STREAMPAN(nullptr), 0},
        {"KLA_GET_STREAMBUFFER", KLA_GET_STREAMBUFFER(nullptr, nullptr, nullptr), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(data, kUntouchedPointer);
    // These calls give no result to check; they must simply return without touching the null
    // buffers, one of them with a negative count.
    KLA_PITCHSHIFT(nullptr, nullptr, 2.0f, 64); // does nothing
    KLA_PITCHSHIFT(nullptr, nullptr, 2.0f, -5);
    // A null plug-in path is accepted and reads back as the empty string.
    EXPECT_EQ(KLA_SET_PLUGPATH(nullptr), 1);
    EXPECT_STREQ(KLA_GET_PLUGPATH(), "");
}

TEST_F(Hostile, CreateWaveFrameCounts) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    // Each refused count must set the handle to -1 but leave the data pointer as it was, while the
    // single frame below is accepted.
    for (int32_t frames : {0, -1, INT32_MIN, INT32_MAX, 1 << 29, (1 << 29) + 1}) {
        int32_t wave = kUntouched;
        void* data = kUntouchedPointer;
        EXPECT_EQ(KLA_CREATE_WAVE(frames, &wave, &data), 0) << frames << " frames";
        EXPECT_EQ(wave, -1) << frames << " frames";
        EXPECT_EQ(data, kUntouchedPointer) << frames << " frames";
    }
    int32_t wave = -1;
    void* data = nullptr;
    EXPECT_EQ(KLA_CREATE_WAVE(1, &wave, &data), 1) << "one frame is a wave";
}

// Values at and beyond the edges, stored by the documented rules, then mixed: the sounds play
// whatever they were given without reading outside their wave.
TEST_F(Hostile, ValuesBeyondTheEdgesAreClampedAndPlayable) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    int32_t wave = makeWave(rampSamples(2 * 300));
    // This is a finite float close to the top of its range, so the clamping is tested without
    // infinities.
    const float huge = 3.0e38f;
    // Each row gives one input used for speed, volume and pan alike, along with the value each
    // must be stored as. For example, INFINITY stores speed 16383, volume 2 and pan 1, while NaN
    // stores speed 1 and volume and pan 0.
    const struct {
        float given, speed, volume, pan;
    } cases[] = {
        {NAN, 1.0f, 0.0f, 0.0f},
        {-NAN, 1.0f, 0.0f, 0.0f},
        {INFINITY, 16383.0f, 2.0f, 1.0f},
        {-INFINITY, -16383.0f, 0.0f, -1.0f},
        {huge, 16383.0f, 2.0f, 1.0f},
        {-huge, -16383.0f, 0.0f, -1.0f},
        {1e-30f, 1.5258e-6f, 0.0f, 1e-30f},
        {-1e-30f, -1.5258e-6f, 0.0f, -1e-30f},
        {-0.0f, 1.0f, 0.0f, 0.0f},
        {-3.0f, -3.0f, 0.0f, -1.0f},
    };
    std::vector<int32_t> sounds;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "given " << c.given);
        int32_t sound = -1;
        // The input goes in as both the play speed and the pan, with play volume 1; the set calls
        // below then also pass it as the volume.
        ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, c.given, 1.0f, c.given, &sound), 1);
        float stored = 0;
        KLA_GET_SOUNDSPEED(sound, &stored);
        EXPECT_EQ(stored, c.speed) << "play speed";
        KLA_GET_SOUNDPAN(sound, &stored);
        EXPECT_EQ(stored, c.pan) << "play pan";
        ASSERT_EQ(KLA_SET_SOUNDSPEED(sound, c.given), 1);
        ASSERT_EQ(KLA_SET_SOUNDVOLUME(sound, c.given), 1);
        ASSERT_EQ(KLA_SET_SOUNDPAN(sound, c.given), 1);
        KLA_GET_SOUNDSPEED(sound, &stored);
        EXPECT_EQ(stored, c.speed) << "speed";
        KLA_GET_SOUNDVOLUME(sound, &stored);
        EXPECT_EQ(stored, c.volume) << "volume";
        KLA_GET_SOUNDPAN(sound, &stored);
        EXPECT_EQ(stored, c.pan) << "pan";
        int32_t length = 0;
        // Whatever speed was stored, the length query must still succeed.
        EXPECT_EQ(KLA_GET_SOUNDLENGTH(sound, &length), 1);
        sounds.push_back(sound);
    }
    // Play volumes are taken as given (not-a-number aside), however large.
    for (float volume : {INFINITY, -INFINITY, huge, -huge, 1e-30f}) {
        int32_t sound = -1;
        ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, volume, 0.0f, &sound), 1);
        float stored = 0;
        KLA_GET_SOUNDVOLUME(sound, &stored);
        EXPECT_EQ(stored, volume);
    }
    // A loop count below 1 is stored as INT32_MAX, both through KLA_SET_SOUNDLOOPS and through
    // KLA_PLAY_SOUND; 1 and INT32_MAX stay as given.
    const struct {
        int32_t given, stored;
    } loops[] = {{INT32_MIN, INT32_MAX}, {-1, INT32_MAX}, {INT32_MAX, INT32_MAX}, {1, 1}};
    for (const auto& l : loops) {
        int32_t stored = 0;
        ASSERT_EQ(KLA_SET_SOUNDLOOPS(sounds[0], l.given), 1);
        KLA_GET_SOUNDLOOPS(sounds[0], &stored);
        EXPECT_EQ(stored, l.stored) << "loops " << l.given;
        ASSERT_EQ(KLA_PLAY_SOUND(sounds[0], l.given), 1);
        KLA_GET_SOUNDLOOPS(sounds[0], &stored);
        EXPECT_EQ(stored, l.given < 1 ? INT32_MAX : l.given) << "play loops " << l.given;
    }
    // The channel limit is clamped into 1 to 256, so INT32_MIN stores 1 and INT32_MAX stores 256.
    for (int32_t limit : {INT32_MIN, INT32_MAX}) {
        int32_t stored = 0;
        EXPECT_EQ(KLA_SET_MAXCHANNELS(limit), 1);
        KLA_GET_MAXCHANNELS(&stored);
        EXPECT_EQ(stored, limit < 1 ? 1 : 256);
    }
    // The master volume by the header's rule: below 0.001 and NaN become 0, above 2 become 2.
    const struct {
        float given, stored;
    } masters[] = {{NAN, 0.0f},  {-NAN, 0.0f},     {INFINITY, 2.0f}, {-INFINITY, 0.0f},
                   {huge, 2.0f}, {-huge, 0.0f},    {1e-30f, 0.0f},   {0.0009f, 0.0f},
                   {2.5f, 2.0f}, {0.001f, 0.001f}, {1.5f, 1.5f}};
    for (const auto& m : masters) {
        float stored = -1;
        EXPECT_EQ(KLA_SET_MASTERVOLUME(m.given), 1);
        KLA_GET_MASTERVOLUME(&stored);
        EXPECT_EQ(stored, m.stored) << "master volume " << m.given;
    }
    // This restores unity master volume before the mixing below.
    KLA_SET_MASTERVOLUME(1.0f);
    // Each of these indices must be refused by all three filter calls.
    for (int32_t index : {-1, 10, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(KLA_SET_MASTERFILTER(index, 1000.0f, 6.0f, 1.0f, 1), 0) << "filter " << index;
        EXPECT_EQ(KLA_ENABLE_MASTERFILTER(index), 0) << "filter " << index;
        EXPECT_EQ(KLA_DISABLE_MASTERFILTER(index), 0) << "filter " << index;
    }
    // Mixing 40 buffers plays every sound with its clamped values; under AddressSanitizer, a read
    // outside the wave would fail the run.
    EXPECT_EQ(plug.pump(40), 40);
    EXPECT_GT(KLA_GET_PLAYINGSOUNDS(), 0);
    KLA_SET_MAXCHANNELS(128);
}

// Pointers outside the wave, inside it off the frame grid, and wildly off: the range always
// ends up inside the wave, start before end, the position within it, and playing it reads
// only the wave.
TEST_F(Hostile, SoundPointersOutsideTheWave) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    // Waves of 1, 2 and 300 frames test the clamping both when the wave holds almost nothing and
    // when it holds plenty.
    for (int32_t frames : {1, 2, 300}) {
        int32_t wave = makeWave(rampSamples(2 * frames));
        void *first = nullptr, *last = nullptr;
        ASSERT_EQ(KLA_GET_WAVEPOINTERS(wave, &first, &last, nullptr), 1);
        uint8_t* a = static_cast<uint8_t*>(first);
        uint8_t* b = static_cast<uint8_t*>(last);
        // These addresses lie near the top and the bottom of the address space, far outside the
        // wave on either side.
        auto* far = reinterpret_cast<uint8_t*>(UINTPTR_MAX - 3);
        auto* low = reinterpret_cast<uint8_t*>(uintptr_t{4});
        // Each row gives a start, a position and an end, where null leaves that value unset. The
        // rows include reversed ranges, offsets inside a frame and values far past either end.
        uint8_t* const picks[][3] = {
            {a - 4096, nullptr, b + 4096},
            {low, far, far},
            {far, low, low},
            {a + 1, a + 3, b - 1},
            {b, b, a},
            {b + 2, nullptr, a - 2},
            {a, b + 100, a},
            {a + 2, a + 1, a + 3},
            {nullptr, far, nullptr},
        };
        for (const auto& p : picks) {
            int32_t sound = -1;
            // Speed -1.5 plays backwards at a fractional step, so the mix below walks each range
            // in reverse and between frames.
            ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, -1.5f, 1.0f, 0.0f, &sound), 1);
            ASSERT_EQ(KLA_SET_SOUNDPOINTERS(sound, p[0], p[1], p[2]), 1);
            void *start = nullptr, *position = nullptr, *end = nullptr;
            ASSERT_EQ(KLA_GET_SOUNDPOINTERS(sound, &start, &position, &end), 1);
            auto* s = static_cast<uint8_t*>(start);
            auto* q = static_cast<uint8_t*>(position);
            auto* e = static_cast<uint8_t*>(end);
            EXPECT_TRUE(a <= s && s <= e && e <= b) << frames << " frames";
            // A position not given stays where it was unless it lies at or past the end.
            if (p[1])
                EXPECT_TRUE(s <= q && q <= e) << frames << " frames";
            else
                EXPECT_TRUE(a <= q && q < e) << frames << " frames";
        }
        // Three buffers mix whatever ranges were left; under AddressSanitizer, a read outside the
        // wave fails the run.
        EXPECT_EQ(plug.pump(3), 3);
        KLA_DESTROY_WAVE(&wave);
    }
}

// A device format the mixer cannot work with is refused like a device that does not open.
TEST_F(Hostile, InitWithUnusableFormats) {
    // Each row breaks one field: a rate of 0 or below, a channel count of 0, -1 or 3, or a frame
    // count that is zero, negative or huge.
    const struct {
        int32_t rate, channels, buffers, frames;
    } formats[] = {
        {0, 2, 3, 256},      {-44100, 2, 3, 256},      {44100, 0, 3, 256},
        {44100, 3, 3, 256},  {44100, -1, 3, 256},      {44100, 2, 3, 0},
        {44100, 2, 3, -256}, {44100, 2, 3, INT32_MAX}, {44100, 1, 3, 1 << 30},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message()
                     << f.rate << " Hz, " << f.channels << " channels, " << f.frames << " frames");
        // The engine is closed and the path set again before each attempt, so an engine left open
        // by the previous row cannot hide a refusal.
        closeEngine();
        KLA_SET_PLUGPATH(testPlugFolder());
        EXPECT_EQ(KLA_INIT(f.rate, f.channels, f.buffers, f.frames, -1), 0);
        EXPECT_EQ(klaEngine.initialised.load(), 0);
        // A refusal must also leave a reason behind, readable through KLA_GET_PLUGERROR.
        EXPECT_STRNE(KLA_GET_PLUGERROR(), "");
    }
    // A plug-in that reports a buffer size it does not have is not trusted either.
    for (const char* size : {"2", "-4", "2147483647", "1027"}) {
        SCOPED_TRACE(size);
        // The test plug-in reports this value as its buffer size, and each value here must make
        // KLA_INIT fail.
        setenv("KLA_TESTPLUG_BUFFERSIZE", size, 1);
        closeEngine();
        KLA_SET_PLUGPATH(testPlugFolder());
        EXPECT_EQ(KLA_INIT(44100, 2, 3, 256, -1), 0);
        EXPECT_EQ(klaEngine.initialised.load(), 0);
    }
    // The variable is removed before the final open, which must succeed with the plug-in's own
    // size; this shows that the refusals left nothing behind.
    unsetenv("KLA_TESTPLUG_BUFFERSIZE");
    EXPECT_EQ(openEngine(testPlugFolder()), 1);
}

} // namespace
