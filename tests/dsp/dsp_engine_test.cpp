// The master filters and the pitch shifter as the engine runs them: the exported setters'
// rules, the mixer's filter step on the test plug-in's output, and KLA_PITCHSHIFT's variant.
#include "sound/dsp/pitch_shift.h"
#include "sound/kla.h"
#include "spectrum.h"
#include "tests/stream/stream_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Frames per device buffer for every engine opened here, so one pumped buffer yields 2 × 2048
// samples. Twenty-two buffers come to 45056 frames, a little over a second at 44100 Hz.
const int32_t kFrames = 2048;

// An endless 1000 Hz stereo sound (a whole number of periods in the wave).
int32_t playSine(double amplitude) {
    // One second at 44100 Hz holds exactly 1000 periods of 1000 Hz, so the looping wave joins its
    // start with no seam. Each frame gets the same sample on both channels.
    const int32_t frames = 44100;
    int32_t wave = -1;
    void* data = nullptr;
    if (!KLA_CREATE_WAVE(frames, &wave, &data)) return -1;
    int16_t* s = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] =
            static_cast<int16_t>(lround(amplitude * sin(2.0 * M_PI * 1000.0 * i / 44100)));
    int32_t sound = -1;
    // Returns the sound handle, or -1 when the wave cannot be created. Play's result is not
    // checked, so a failed play also leaves -1, which callers catch with ASSERT_GE.
    KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound);
    return sound;
}

// Pumps a second of output and returns the amplitude at 1000 Hz of its second half.
double pumpedAmplitude() {
    // The output is cleared first, so the capture holds only these 22 buffers. The measurement
    // starts at sample offset `frames`, which is frame 22528, the second half. This skips the
    // filter's settling after a setting change, and it reads 22528 frames of the left channel
    // (stride 2).
    testPlug().clear();
    testPlug().pump(22);
    const std::vector<int16_t> out = capturedSamples();
    const int32_t frames = static_cast<int32_t>(out.size()) / 2;
    return amplitudeAt(out.data() + frames, frames / 2, 2, 1000.0, 44100.0);
}

// TearDown sets all ten filters back to 0 dB and disabled before KLA_EXIT. Settings outlive the
// engine (see FiltersSurviveExitAndInit), so a boost left over would carry into later tests.
class MasterFilterEngine : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1); }
    void TearDown() override {
        for (int32_t i = 0; i < 10; ++i) KLA_SET_MASTERFILTER(i, 1000.0f, 0.0f, 1.0f, 0);
        KLA_EXIT();
    }
};

// KLA_EXIT comes first so that no engine from an earlier test is open. Without an engine, and for
// any index outside 0..9, each setter returns 0; index 9 is the last one accepted.
TEST(MasterFilterRules, NeedAnEngineAndAValidIndex) {
    KLA_EXIT();
    EXPECT_EQ(KLA_SET_MASTERFILTER(0, 1000.0f, 6.0f, 1.0f, 1), 0);
    EXPECT_EQ(KLA_ENABLE_MASTERFILTER(0), 0);
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    for (int32_t index : {-1, 10, 1000}) {
        EXPECT_EQ(KLA_SET_MASTERFILTER(index, 1000.0f, 6.0f, 1.0f, 1), 0) << index;
        EXPECT_EQ(KLA_ENABLE_MASTERFILTER(index), 0) << index;
        EXPECT_EQ(KLA_DISABLE_MASTERFILTER(index), 0) << index;
    }
    EXPECT_EQ(KLA_SET_MASTERFILTER(9, 1000.0f, 0.0f, 1.0f, 0), 1);
    EXPECT_EQ(KLA_ENABLE_MASTERFILTER(9), 1);
    EXPECT_EQ(KLA_DISABLE_MASTERFILTER(9), 1);
    KLA_EXIT();
}

// A 6 dB setting gives A = 10^(6/20) ≈ 1.995 and a centre gain of A² ≈ 3.98, which is 12 dB.
// Filter 7 at -3 dB then takes 6 dB off at the same centre, leaving 12 - 6 = 6 dB.
TEST_F(MasterFilterEngine, MixerAppliesEnabledFiltersWithTheirSetCoefficients) {
    const double input = 3000.0;
    const int32_t sound = playSine(input);
    ASSERT_GE(sound, 0);
    ASSERT_EQ(KLA_SET_MASTERFILTER(3, 1000.0f, 6.0f, 1.0f, 0), 1);
    EXPECT_NEAR(pumpedAmplitude(), input, 2.0) << "a disabled filter does nothing";

    ASSERT_EQ(KLA_ENABLE_MASTERFILTER(3), 1);
    EXPECT_NEAR(20.0 * log10(pumpedAmplitude() / input), 12.0, 0.1) << "A squared at the centre";

    // A second filter adds its gain; a 0 dB filter is skipped even when enabled.
    ASSERT_EQ(KLA_SET_MASTERFILTER(7, 1000.0f, -3.0f, 2.0f, 1), 1);
    ASSERT_EQ(KLA_SET_MASTERFILTER(8, 1000.0f, 0.0f, 1.0f, 1), 1);
    EXPECT_NEAR(20.0 * log10(pumpedAmplitude() / input), 6.0, 0.1);

    // With only the 0 dB filter enabled the output is the wave itself, bit for bit.
    ASSERT_EQ(KLA_DISABLE_MASTERFILTER(3), 1);
    ASSERT_EQ(KLA_DISABLE_MASTERFILTER(7), 1);
    // The pointers are read before the pump, so `position` is where the next buffer starts. Each
    // output sample must equal the wave sample at from + i, taken modulo the wave's 88200 samples
    // to follow its loop. Only then has the enabled 0 dB filter changed nothing, not even by
    // rounding.
    void *start = nullptr, *position = nullptr, *end = nullptr;
    ASSERT_EQ(KLA_GET_SOUNDPOINTERS(sound, &start, &position, &end), 1);
    testPlug().clear();
    testPlug().pump(1);
    const std::vector<int16_t> out = capturedSamples();
    const int16_t* wave = static_cast<const int16_t*>(start);
    const int64_t waveSamples = static_cast<const int16_t*>(end) - wave;
    const int64_t from = static_cast<const int16_t*>(position) - wave;
    ASSERT_EQ(out.size(), static_cast<size_t>(kFrames) * 2);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], wave[(from + static_cast<int64_t>(i)) % waveSamples]) << i;
}

// SetUp's engine is closed and a new one opened. Filter 0 is not set again, yet its 12 dB boost is
// still measured.
TEST_F(MasterFilterEngine, FiltersSurviveExitAndInit) {
    ASSERT_EQ(KLA_SET_MASTERFILTER(0, 1000.0f, 6.0f, 1.0f, 1), 1);
    KLA_EXIT();
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    ASSERT_GE(playSine(3000.0), 0);
    EXPECT_NEAR(20.0 * log10(pumpedAmplitude() / 3000.0), 12.0, 0.1);
}

// Each wild setting must give a usable filter: no sample may reach full scale unless the clamped
// boost would clip a 3000 tone anyway. After each one, a normal 6 dB setting must measure 12 dB
// again. This shows that no runaway or NaN state from the wild setting stays in the filter.
TEST_F(MasterFilterEngine, WildSettingsStayBoundedAndANormalSettingBringsTheFilterBack) {
    const double input = 3000.0;
    ASSERT_GE(playSine(input), 0);
    struct Wild {
        float centre, gainDb, octaves;
        bool loud; // a clamped boost that clips a 3000 tone by rights
    };
    const Wild wild[] = {
        {1000.0f, 6.0f, -0.2f, false},  {-1000.0f, 6.0f, 1.0f, false},
        {1000.0f, 6.0f, -1.0f, false},  {NAN, 6.0f, 1.0f, false},
        {1000.0f, NAN, 1.0f, false},    {1000.0f, 6.0f, NAN, false},
        {1e30f, 6.0f, 1e30f, false},    {-INFINITY, -INFINITY, -INFINITY, false},
        {1000.0f, 1e30f, 1e-30f, true}, {INFINITY, INFINITY, INFINITY, true},
    };
    for (const Wild& w : wild) {
        const std::string what = std::to_string(w.centre) + " Hz, " + std::to_string(w.gainDb) +
                                 " dB, " + std::to_string(w.octaves) + " octaves";
        ASSERT_EQ(KLA_SET_MASTERFILTER(2, w.centre, w.gainDb, w.octaves, 1), 1);
        testPlug().clear();
        testPlug().pump(22);
        const std::vector<int16_t> out = capturedSamples();
        size_t fullScale = 0;
        // Saturating output pins samples at the int16 limits, so counting those finds clipping.
        for (int16_t v : out) fullScale += v == 32767 || v == -32768;
        if (!w.loud) {
            EXPECT_EQ(fullScale, 0u) << what;
        }
        ASSERT_EQ(KLA_SET_MASTERFILTER(2, 1000.0f, 6.0f, 1.0f, 1), 1);
        EXPECT_NEAR(20.0 * log10(pumpedAmplitude() / input), 12.0, 0.1) << "after " << what;
    }
}

// Every sample the master callback receives, in order, across all pumped buffers.
std::vector<int16_t> callbackSaw;

// The callback records the sample, then writes back its negation. Negating -32768 gives 32768,
// which does not fit int16, so min caps it at 32767; the test recomputes with the same formula.
void keepAndNegate(void* buffer, int32_t channels, int32_t frames) {
    int16_t* s = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < frames * channels; ++i) {
        callbackSaw.push_back(s[i]);
        s[i] = static_cast<int16_t>(std::min(32767, -static_cast<int32_t>(s[i])));
    }
}

TEST_F(MasterFilterEngine, MixerScalesThenFiltersThenCallsTheMasterCallback) {
    // Volume first: 20000 x 0.25 x 4 (the filter at its centre) = 20000. Filtering first would
    // clip at full scale before the volume; a callback before the filter would see 5000.
    ASSERT_GE(playSine(20000.0), 0);
    ASSERT_EQ(KLA_SET_MASTERVOLUME(0.25f), 1);
    ASSERT_EQ(KLA_SET_MASTERFILTER(4, 1000.0f, 6.0f, 1.0f, 1), 1);
    ASSERT_EQ(KLA_SET_MASTERCALLBACK(keepAndNegate), 1);
    ASSERT_EQ(KLA_ENABLE_MASTERCALLBACK(), 1);
    callbackSaw.clear();
    testPlug().clear();
    testPlug().pump(22);
    // Callback and volume are undone before any ASSERT can end the test, because TearDown resets
    // only the filters.
    KLA_DISABLE_MASTERCALLBACK();
    KLA_SET_MASTERVOLUME(1.0f);
    const std::vector<int16_t> out = capturedSamples();
    // Equal sizes show that the callback saw every sample the device got. The left-channel
    // amplitude in the second half of what it saw must be 20000, that is 0 dB.
    ASSERT_EQ(callbackSaw.size(), out.size());
    // The callback comes last: what it leaves is what the device gets.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::min(32767, -static_cast<int32_t>(callbackSaw[i]))) << i;
    const int32_t frames = static_cast<int32_t>(callbackSaw.size()) / 2;
    const double seen = amplitudeAt(callbackSaw.data() + frames, frames / 2, 2, 1000.0, 44100.0);
    EXPECT_NEAR(20.0 * log10(seen / 20000.0), 0.0, 0.1);
}

// Before an engine is open, KLA_PITCHSHIFT leaves the output at its 123 fill. With an engine, it
// must match the direct mono or stereo variant bit for bit. The frame count 4096 × 2 / channels
// uses the whole buffer: 8192 mono frames or 4096 stereo ones. Resetting before each run makes
// both start from the same state.
TEST(PitchShiftEngine, RunsTheVariantOfTheDeviceAtItsRate) {
    std::vector<int16_t> in(4096 * 2), out(in.size(), 123), reference(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(8000.0 * sin(0.05 * static_cast<double>(i)));

    KLA_EXIT();
    KLA_PITCHSHIFT(out.data(), in.data(), 1.5f, 4096);
    for (int16_t v : out) ASSERT_EQ(v, 123) << "nothing happens before KLA_INIT";

    for (int32_t channels : {1, 2}) {
        ASSERT_EQ(openStreamEngine(false, 32000, channels, kFrames), 1);
        klaPitchShiftReset();
        KLA_PITCHSHIFT(out.data(), in.data(), 1.5f, 4096 * 2 / channels);
        klaPitchShiftReset();
        if (channels == 1)
            klaPitchShiftMono(reference.data(), in.data(), 1.5f, 4096 * 2);
        else
            klaPitchShiftStereo(reference.data(), in.data(), 1.5f, 4096);
        EXPECT_EQ(out, reference) << channels << " channels";
        KLA_EXIT();
    }
}

// The first session passes the 8000-amplitude signal through above 4000. After KLA_EXIT and a new
// engine, the first 128 frames are exactly zero and the first 1024 stay within 300. So nothing of
// the first session's signal reaches the fresh start.
TEST(PitchShiftEngine, KlaInitStartsAFreshSignal) {
    const int32_t frames = 4096;
    std::vector<int16_t> in(frames * 2), out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(8000.0 * sin(0.05 * static_cast<double>(i)));
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    KLA_PITCHSHIFT(out.data(), in.data(), 1.0f, frames);
    int32_t loudest = 0;
    for (int16_t v : out) loudest = std::max(loudest, std::abs(static_cast<int32_t>(v)));
    ASSERT_GT(loudest, 4000) << "the first session's signal comes through";
    KLA_EXIT();

    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    KLA_PITCHSHIFT(out.data(), in.data(), 1.0f, frames);
    for (int32_t i = 0; i < 2 * 128; ++i) ASSERT_EQ(out[i], 0) << i;
    for (int32_t i = 0; i < 2 * 1024; ++i) ASSERT_LE(std::abs(out[i]), 300) << i;
    KLA_EXIT();
}

#ifdef WF_STAGE_DATA
// The game's background music keeps its loudness when shifted down a fourth and up a fifth.
TEST(PitchShiftEngine, BackgroundMusicKeepsItsLevel) {
    ASSERT_EQ(openStreamEngine(false, 44100, 2, kFrames), 1);
    int32_t wave = -1;
    const std::string temporary = fixtureFolder() + "/music.wav";
    // The MP3 is decoded into a wave; the path given is a temporary file placed in the fixture
    // folder.
    ASSERT_EQ(KLA_LOAD_MP3FILE(WF_STAGE_DATA "/Hintergrund.mp3", &wave, temporary.c_str()), 1);
    void *start = nullptr, *end = nullptr;
    int32_t channels = 0;
    ASSERT_EQ(KLA_GET_WAVEPOINTERS(wave, &start, &end, &channels), 1);
    ASSERT_EQ(channels, 2);
    const int16_t* music = static_cast<const int16_t*>(start);
    // The input is read 1024 frames earlier than the output it is compared with.
    const int32_t delay = 1024;
    // At most 40 seconds of music is used, and at least 10 are required so the power sums are not
    // dominated by a short passage.
    const int32_t frames = std::min<int32_t>(
        static_cast<int32_t>((static_cast<int16_t*>(end) - music) / 2), 40 * 44100);
    ASSERT_GT(frames, 10 * 44100);
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (float pitch : {0.75f, 1.5f}) {
        klaPitchShiftReset();
        klaPitchShiftStereo(out.data(), music, pitch, frames);
        double inPower = 0.0, outPower = 0.0;
        for (int32_t i = 2 * delay; i < 2 * frames; ++i) {
            inPower += static_cast<double>(music[i - 2 * delay]) * music[i - 2 * delay];
            outPower += static_cast<double>(out[i]) * out[i];
        }
        // This is a power ratio, hence 10·log10. The output must stay within 2 dB of the input's
        // level for both a downward and an upward shift.
        const double levelDb = 10.0 * std::log10(outPower / inPower);
        std::printf("background music x %.2f: %+.2f dB\n", pitch, levelDb);
        EXPECT_NEAR(levelDb, 0.0, 2.0) << "pitch " << pitch;
    }
    KLA_DESTROY_WAVE(&wave);
    KLA_EXIT();
}
#endif
} // namespace
