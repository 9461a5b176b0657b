// Gain ramps over the test plug-in in pump mode: every change moves along a straight line over
// 5 ms (221 frames at 44,100 Hz) and then gives exactly the arithmetic without ramps; a paused
// sound keeps its position; a destroyed sound fades out before its record is taken again; with
// ramps off a change is a step at the buffer boundary.
//
// Expected values are worked out here from the documented rules, not by the engine's code:
// a ramp's frame i (from 0, the first frame after the change) has the gain
// g0 + (g1 - g0) × (i + 1) / 221, rounded to the nearest; after it, the volume is applied as
// floor(sample × round(gain × 65536) / 65536), then the pan's lowered side the same way.
#include <gtest/gtest.h>

#include <functional>
#include <math.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "sound/core/engine_state.h"
#include "sound/core/tables.h"
#include "tests/support/wav_writer.h"

namespace {

const int32_t kRate = 44100;
const int32_t kRampFrames = 221; // 5 ms at 44,100 Hz, rounded
// Different levels of opposite sign per channel, so a swapped or shared gain shows in the output.
const int16_t kLeft = 12000, kRight = -9000;

// Clamps to the int16 range; callers pass values already floored or rounded to nearest, so the
// cast changes nothing else.
int16_t saturate(double value) {
    if (value > 32767.0) return 32767;
    if (value < -32768.0) return -32768;
    return static_cast<int16_t>(value);
}

// The engine's fixed-point gain without ramps: a shift right by 16 of the sample times the
// rounded factor.
int16_t scaleExactly(int16_t sample, float gain) {
    // Example: gain 0.1 → 6553.6 → factor 6554; 12000 × 6554 / 65536 = 1200.07 → 1200, while −9000
    // gives −900.05, floored to −901, away from zero.
    int64_t factor = llround(static_cast<double>(gain) * 65536.0);
    return saturate(floor(static_cast<double>(sample) * static_cast<double>(factor) / 65536.0));
}

// Frame 0 is already one step of 221 along and frame 220 reaches `to`. Example: 12000 going from 1
// to 0 at frame 100 has gain 1 − 101/221 ≈ 0.543 and gives 6516.
int16_t onRamp(int16_t sample, double from, double to, int32_t frame) {
    double gain = from + (to - from) * (frame + 1) / kRampFrames;
    return saturate(nearbyint(sample * gain));
}

class Ramps : public ::testing::Test {
  protected:
    // Each test calls this first, some once per buffer size: the engine at 44,100 Hz with
    // `frames`-frame buffers and the test plug-in loaded with an empty capture.
    void open(int32_t frames) {
        ASSERT_EQ(openEngineUnlessOpen(kRate, frames), 1);
        plug = loadTestPlug(testPlugFolder());
        plug.clear();
    }
    // Ramps go back on and the master volume back to 1 before the pumps, so the master's ramp runs
    // out over 1024 frames (4 buffers of 256 or 16 of 64), well past 221, and the next case starts
    // from settled gains.
    void TearDown() override {
        destroyAllWaves();
        KLA_SET_MASTERVOLUME(1.0f);
        KLA_SET_RAMPS(1);
        plug.pump(1024 / KLA_GET_PLUGFRAMES()); // the master volume's ramp back to 1 ends
        plug.clear();
    }
    static void TearDownTestSuite() { closeEngine(); }
    // The frames of `buffers` more buffers, interleaved.
    std::vector<int16_t> play(int32_t buffers) {
        // Notes how many samples were captured before, so only the new buffers are returned.
        int64_t first = static_cast<int64_t>(capturedSamples(plug).size());
        EXPECT_EQ(plug.pump(buffers), buffers);
        return capturedSamples(plug, first);
    }
    TestPlug plug;
};

// A constant stereo wave, long enough to play through every case.
int32_t constantWave() {
    // 8192 frames, played endlessly in the cases below.
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < 8192; ++i) {
        samples.push_back(kLeft);
        samples.push_back(kRight);
    }
    return makeWave(samples);
}

struct Change {
    const char* name;
    float volume, pan;                   // at the start
    std::function<void(int32_t*)> setUp; // before the gains settle (may be empty)
    std::function<void(int32_t*)> change;
    // Per-channel gains just before and after the change; e.g. pan −0.5 at volume 0.7 gives left
    // 0.7 and right 0.7 × 0.5 = 0.35, and pan 0.25 gives left 0.7 × 0.75 = 0.525 and right 0.7.
    float fromLeft, fromRight, toLeft, toRight;
    // The output once the ramp has ended.
    std::function<int16_t(int16_t, int32_t)> settled; // (sample, channel)
};

int16_t silent(int16_t, int32_t) {
    return 0;
}
int16_t unchanged(int16_t sample, int32_t) {
    return sample;
}

TEST_F(Ramps, EveryChangeRampsOverFiveMillisecondsAndThenGivesTheExactArithmetic) {
    // Muting, pausing, setting loops to 0 and destroying all ramp to 0 and then give silence; the
    // master volume ramps like a sound's own volume.
    const Change changes[] = {
        {"volume 1 -> 0.1", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDVOLUME(*s, 0.1f); },
         1, 1, 0.1f, 0.1f, [](int16_t v, int32_t) { return scaleExactly(v, 0.1f); }},
        {"volume 0.1 -> 1", 0.1f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDVOLUME(*s, 1.0f); },
         0.1f, 0.1f, 1, 1, unchanged},
        {"volume 0.5 -> 2", 0.5f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDVOLUME(*s, 2.0f); },
         0.5f, 0.5f, 2, 2, [](int16_t v, int32_t) { return scaleExactly(v, 2.0f); }},
        {"pan 0 -> full right", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDPAN(*s, 1.0f); },
         1, 1, 0, 1, [](int16_t v, int32_t c) { return c == 0 ? scaleExactly(v, 0.0f) : v; }},
        {"pan -0.5 -> 0.25 at volume 0.7", 0.7f, -0.5f, nullptr,
         [](int32_t* s) { KLA_SET_SOUNDPAN(*s, 0.25f); }, 0.7f, 0.35f, 0.525f, 0.7f,
         [](int16_t v, int32_t c) {
             // Volume first, then the pan's lowered left side, each floored as in scaleExactly.
             int16_t scaled = scaleExactly(v, 0.7f);
             return c == 0 ? scaleExactly(scaled, 0.75f) : scaled;
         }},
        {"mute", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDMUTED(*s, 1); }, 1, 1, 0, 0,
         silent},
        {"unmute", 1.0f, 0.0f, [](int32_t* s) { KLA_SET_SOUNDMUTED(*s, 1); },
         [](int32_t* s) { KLA_SET_SOUNDMUTED(*s, 0); }, 0, 0, 1, 1, unchanged},
        {"pause", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDPAUSED(*s, 1); }, 1, 1, 0, 0,
         silent},
        {"unpause", 1.0f, 0.0f,
         [this](int32_t* s) {
             play(2); // a sound paused before it was ever heard starts without a ramp
             KLA_SET_SOUNDPAUSED(*s, 1);
         },
         [](int32_t* s) { KLA_SET_SOUNDPAUSED(*s, 0); }, 0, 0, 1, 1, unchanged},
        {"loops set to 0", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_SET_SOUNDLOOPS(*s, 0); }, 1, 1,
         0, 0, silent},
        {"destroy", 1.0f, 0.0f, nullptr, [](int32_t* s) { KLA_DESTROY_SOUND(s); }, 1, 1, 0, 0,
         silent},
        {"master volume 1 -> 0.3", 1.0f, 0.0f, nullptr,
         [](int32_t*) { KLA_SET_MASTERVOLUME(0.3f); }, 1, 1, 0.3f, 0.3f,
         [](int16_t v, int32_t) { return scaleExactly(v, 0.3f); }},
    };
    // A ramp inside one buffer, and one across four.
    for (int32_t frames : {256, 64}) {
        // 256-frame buffers hold the whole 221-frame ramp; 64-frame buffers spread it over four
        // (221 = 3 × 64 + 29).
        open(frames);
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(frames));
            int32_t wave = constantWave();
            int32_t sound = -1;
            ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, c.volume, c.pan, &sound), 1);
            if (c.setUp) c.setUp(&sound);
            // Eight buffers, at least 512 frames, let any ramp from the start or from setUp end
            // before the level is read.
            std::vector<int16_t> before = play(8);
            const int16_t levels[2] = {kLeft, kRight};
            for (int32_t ch = 0; ch < 2; ++ch) {
                int16_t old = before[before.size() - 2 + ch];
                // Allows 1 because the expected level is rounded to nearest while the engine
                // floors.
                EXPECT_NEAR(old, nearbyint(levels[ch] * (ch ? c.fromRight : c.fromLeft)), 1)
                    << "before the change, channel " << ch;
            }
            c.change(&sound);
            // 1024 frames after the change: the 221 ramp frames plus 803 settled ones.
            std::vector<int16_t> after = play(1024 / frames);
            int32_t wrong = 0;
            for (int32_t i = 0; i < static_cast<int32_t>(after.size()) / 2; ++i) {
                for (int32_t ch = 0; ch < 2; ++ch) {
                    int16_t got = after[2 * i + ch];
                    // Ramp frames allow ±1 for rounding; after the ramp the settled value must be
                    // exact.
                    if (i < kRampFrames) {
                        int16_t want = onRamp(levels[ch], ch ? c.fromRight : c.fromLeft,
                                              ch ? c.toRight : c.toLeft, i);
                        // wrong++ < 4 reports at most four failures per case while still counting
                        // every wrong sample.
                        if (abs(got - want) > 1 && wrong++ < 4)
                            ADD_FAILURE() << "ramp frame " << i << " channel " << ch << ": got "
                                          << got << ", want " << want << " (+-1)";
                    } else {
                        int16_t want = c.settled(levels[ch], ch);
                        if (got != want && wrong++ < 4)
                            ADD_FAILURE() << "frame " << i << " after the change, channel " << ch
                                          << ": got " << got << ", want exactly " << want;
                    }
                }
            }
            // The destroy case leaves the handle at −1, so it is skipped here.
            if (sound >= 0) KLA_DESTROY_SOUND(&sound);
            KLA_DESTROY_WAVE(&wave);
            // Resets the master volume the last case changed; the play below lets that ramp end
            // too.
            KLA_SET_MASTERVOLUME(1.0f);
            play(1024 / frames); // the last fades end
        }
    }
}

// Distinct samples, so that a position can be read off the output.
std::vector<int16_t> distinctStereo(int32_t frames) {
    // Left runs 100 to 20099 and right −100 to −15099, so over the 20000 frames used here each
    // left value names one frame.
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(i % 20000 + 100));
        samples.push_back(static_cast<int16_t>(-(i % 15000) - 100));
    }
    return samples;
}

TEST_F(Ramps, APausedSoundFadesOnWhatFollowsWithoutMovingAndResumesWhereItStopped) {
    for (int32_t frames : {256, 64}) {
        SCOPED_TRACE("buffers of " + std::to_string(frames));
        open(frames);
        std::vector<int16_t> samples = distinctStereo(20000);
        int32_t wave = makeWave(samples);
        int32_t sound = -1;
        ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
        // 3 × 256 frames with either buffer size: 3 or 12 buffers.
        play(3 * 256 / frames);
        void *start = nullptr, *position = nullptr;
        ASSERT_EQ(KLA_GET_SOUNDPOINTERS(sound, &start, &position, nullptr), 1);
        // Bytes from the start divided by 4 give the stereo frame index.
        int64_t at = (static_cast<uint8_t*>(position) - static_cast<uint8_t*>(start)) / 4;
        EXPECT_EQ(at, 3 * 256) << "where the sound stands";
        ASSERT_EQ(KLA_SET_SOUNDPAUSED(sound, 1), 1);
        // The fade-out reads the wave on from frame `at` while ramping 1 to 0, yet the paused
        // sound's position must not move.
        std::vector<int16_t> fade = play(1024 / frames);
        void* still = nullptr;
        ASSERT_EQ(KLA_GET_SOUNDPOINTERS(sound, nullptr, &still, nullptr), 1);
        EXPECT_EQ(still, position) << "the fade-out moved the paused sound";
        for (int32_t i = 0; i < 1024; ++i)
            for (int32_t ch = 0; ch < 2; ++ch) {
                int16_t want =
                    i < kRampFrames ? onRamp(samples[2 * (at + i) + ch], 1.0, 0.0, i) : 0;
                ASSERT_NEAR(fade[2 * i + ch], want, 1) << "fade-out frame " << i;
            }
        ASSERT_EQ(KLA_SET_SOUNDPAUSED(sound, 0), 1);
        // Resuming reads from the same frame `at` again, ramping 0 to 1, and is exact after 221
        // frames.
        std::vector<int16_t> back = play(1024 / frames);
        for (int32_t i = 0; i < 1024; ++i)
            for (int32_t ch = 0; ch < 2; ++ch) {
                int16_t sample = samples[2 * (at + i) + ch];
                int16_t want = i < kRampFrames ? onRamp(sample, 0.0, 1.0, i) : sample;
                if (i < kRampFrames)
                    ASSERT_NEAR(back[2 * i + ch], want, 1) << "fade-in frame " << i;
                else
                    ASSERT_EQ(back[2 * i + ch], want) << "frame " << i << " after the unpause";
            }
        KLA_DESTROY_SOUND(&sound);
        KLA_DESTROY_WAVE(&wave);
    }
}

TEST_F(Ramps, ADestroyedSoundFadesOutBeforeItsRecordIsTakenAgain) {
    open(64);
    int32_t wave = constantWave();
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    // Kept to check which record the engine hands out later.
    const int32_t record = sound;
    play(2);
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    // KLA_DESTROY_SOUND writes −1 into the handle; the old number is refused by both calls below.
    EXPECT_EQ(sound, -1);
    int32_t old = record;
    EXPECT_EQ(KLA_SET_SOUNDVOLUME(old, 0.5f), 0) << "the handle is invalid at once";
    EXPECT_EQ(KLA_DESTROY_SOUND(&old), 0);
    int32_t other = -1;
    // Played at volume 0 so that it adds nothing to the fade measured below.
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 0.0f, 0.0f, &other), 1);
    EXPECT_NE(other, record) << "a record still fading out was taken again";
    KLA_DESTROY_SOUND(&other);
    std::vector<int16_t> fade = play(4);
    // Frame 0 is the first after the destroy; at frame 221 the fade is over.
    EXPECT_NEAR(fade[0], onRamp(kLeft, 1.0, 0.0, 0), 1);
    EXPECT_NEAR(fade[2 * 100], onRamp(kLeft, 1.0, 0.0, 100), 1);
    EXPECT_EQ(fade[2 * kRampFrames], 0);
    // After four 64-frame buffers (256 frames, past 221) the record is handed out again.
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &other), 1);
    EXPECT_EQ(other, record) << "the record is free once the fade has ended";
    KLA_DESTROY_SOUND(&other);

    // A wave destroyed while one of its sounds fades out stops that fade: nothing reads the
    // freed samples (AddressSanitizer watches).
    play(4);
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    play(2);
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    // One 64-frame buffer leaves the fade unfinished (64 of 221 frames) when the wave is
    // destroyed.
    play(1);
    ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
    std::vector<int16_t> after = play(4);
    // Nothing more is heard, and the record no longer points at the destroyed wave.
    EXPECT_EQ(after, std::vector<int16_t>(after.size(), 0));
    EXPECT_EQ(klaSoundAt(record)->waveStart.load(), nullptr);
}

TEST_F(Ramps, WithRampsOffAChangeIsAStepAtTheBufferBoundary) {
    open(64);
    int32_t on = 0;
    ASSERT_EQ(KLA_GET_RAMPS(&on), 1);
    EXPECT_EQ(on, 1) << "on by default";
    // A null out pointer is refused with 0.
    EXPECT_EQ(KLA_GET_RAMPS(nullptr), 0);
    int32_t wave = constantWave();
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    play(2);
    // A ramp running when ramps are turned off ends at once on the new gains.
    ASSERT_EQ(KLA_SET_SOUNDVOLUME(sound, 0.25f), 1);
    std::vector<int16_t> partly = play(1);
    // After 64 of the 221 ramp frames the gain is still well above 0.25, so the left sample
    // exceeds the exact 0.25 level.
    EXPECT_GT(partly[2 * 63], scaleExactly(kLeft, 0.25f)) << "the ramp runs over 221 frames";
    // Turning ramps off in the middle of a ramp: the next buffer must be at the exact 0.25 level
    // from its first frame.
    ASSERT_EQ(KLA_SET_RAMPS(0), 1);
    ASSERT_EQ(KLA_GET_RAMPS(&on), 1);
    EXPECT_EQ(on, 0);
    std::vector<int16_t> settled = play(1);
    for (int32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(settled[2 * i], scaleExactly(kLeft, 0.25f)) << "frame " << i;
        ASSERT_EQ(settled[2 * i + 1], scaleExactly(kRight, 0.25f)) << "frame " << i;
    }
    // Each step stacks on the ones before and is heard whole from the next buffer: volume 0.6,
    // then pan −0.5 halving the right, then master volume 0.5 on both, each applied in that order
    // with its own floor; pause gives silence.
    const struct {
        const char* name;
        std::function<void()> change;
        int16_t left, right;
    } steps[] = {
        {"volume", [&] { KLA_SET_SOUNDVOLUME(sound, 0.6f); }, scaleExactly(kLeft, 0.6f),
         scaleExactly(kRight, 0.6f)},
        {"pan", [&] { KLA_SET_SOUNDPAN(sound, -0.5f); }, scaleExactly(kLeft, 0.6f),
         scaleExactly(scaleExactly(kRight, 0.6f), 0.5f)},
        {"master volume", [&] { KLA_SET_MASTERVOLUME(0.5f); },
         scaleExactly(scaleExactly(kLeft, 0.6f), 0.5f),
         scaleExactly(scaleExactly(scaleExactly(kRight, 0.6f), 0.5f), 0.5f)},
        {"pause", [&] { KLA_SET_SOUNDPAUSED(sound, 1); }, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        std::vector<int16_t> out = play(1);
        for (int32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(out[2 * i], step.left) << "frame " << i;
            ASSERT_EQ(out[2 * i + 1], step.right) << "frame " << i;
        }
    }
    int32_t record = sound;
    // Unpaused and heard for one buffer before the destroy, so the reuse of the record is checked
    // on a sound that was playing.
    ASSERT_EQ(KLA_SET_SOUNDPAUSED(sound, 0), 1);
    play(1);
    ASSERT_EQ(KLA_DESTROY_SOUND(&sound), 1);
    int32_t again = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &again), 1);
    EXPECT_EQ(again, record) << "without ramps a destroyed sound's record is free at once";
    KLA_DESTROY_SOUND(&again);
    KLA_DESTROY_WAVE(&wave);
}

// A 16-bit stereo WAV at 44,100 Hz holding one value in both channels.
std::string constantWavFile(const std::string& folder, int32_t frames, int16_t value) {
    std::string path = folder + "constant.wav";
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2, value);
    return writeWav16(path, 2, kRate, samples) ? path : "";
}

TEST_F(Ramps, TheStreamRampsItsVolumeAndFadesOutWhenEnded) {
    open(64);
    const std::string folder = makeScratchFolder("ramps-stream");
    const int16_t level = 10000;
    // Four seconds at 10000, far longer than the 20 buffers (1280 frames) each pass reads.
    const std::string path = constantWavFile(folder, 4 * kRate, level);
    ASSERT_FALSE(path.empty());
    // Both passes use the same file; ramps on first, then off, where every change is a step.
    for (int32_t ramps : {1, 0}) {
        SCOPED_TRACE(ramps ? "ramps on" : "ramps off");
        KLA_SET_RAMPS(ramps);
        ASSERT_EQ(KLA_CREATE_STREAM(path.c_str()), 1);
        ASSERT_EQ(KLA_PLAY_STREAM(1.0f, 0.0f), 1);
        std::vector<int16_t> start = play(4);
        EXPECT_EQ(start, std::vector<int16_t>(start.size(), level)) << "a stream starts at once";
        // Volume 0.5 is factor 32768, so 10000 settles to exactly 5000; with ramps on, the first
        // 221 frames move from 10000 toward it.
        ASSERT_EQ(KLA_SET_STREAMVOLUME(0.5f), 1);
        std::vector<int16_t> lowered = play(8);
        for (int32_t i = 0; i < 512; ++i) {
            int16_t want =
                ramps && i < kRampFrames ? onRamp(level, 1.0, 0.5, i) : scaleExactly(level, 0.5f);
            if (ramps && i < kRampFrames)
                ASSERT_NEAR(lowered[2 * i], want, 1) << "frame " << i;
            else
                ASSERT_EQ(lowered[2 * i], want) << "frame " << i;
        }
        // Ending the stream fades from 0.5 to 0 with ramps on and silences at once with them off;
        // both channels are checked.
        ASSERT_EQ(KLA_END_STREAM(), 1);
        std::vector<int16_t> ended = play(8);
        for (int32_t i = 0; i < 512; ++i) {
            int16_t want = ramps && i < kRampFrames ? onRamp(level, 0.5, 0.0, i) : 0;
            ASSERT_NEAR(ended[2 * i], want, 1) << "frame " << i << " after the end";
            ASSERT_NEAR(ended[2 * i + 1], want, 1) << "frame " << i << " after the end";
        }
    }
    // Removes the scratch folder and its file once both passes are done.
    removeScratchFolder(folder);
}

} // namespace
