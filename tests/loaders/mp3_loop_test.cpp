// A looped MP3 through the engine: a steady tone, loaded from a file lame made with its
// encoder tag, plays on through its seams without a dip in level.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "sound/kla.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"
#include "tests/testplug/testplug_api.h"

namespace {

// The RMS of the left channel over `count` frames from `start`.
double levelAt(const int16_t* frames, size_t start, size_t count) {
    double sum = 0;
    for (size_t i = start; i < start + count; ++i) sum += double(frames[2 * i]) * frames[2 * i];
    return sqrt(sum / count);
}

TEST_F(LoadApi, LoopedMp3ToneHasNoDipAtItsSeams) {
    void* plug = dlopen(WF_TESTPLUG_DIR "/libplug-alsa.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(plug, nullptr);
    auto pump = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(plug, "TESTPLUG_PUMP"));
    auto capture = reinterpret_cast<int64_t (*)(const void**)>(dlsym(plug, "TESTPLUG_CAPTURE"));
    ASSERT_TRUE(pump && capture);

    std::string tone = copyIn("tone.mp3");
    int32_t wave = -1;
    ASSERT_EQ(KLA_LOAD_MP3FILE(tone.c_str(), &wave, nullptr), 1);
    const size_t period = 100; // the tone: 441 periods of 100 samples
    const size_t length = waveSamples(wave).size() / 2;
    EXPECT_EQ(length, 44100u) << "the wave is not exactly the encoded second";
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 3, 1.0f, 1.0f, 0.0f, nullptr), 1);
    ASSERT_EQ(pump(int32_t(4 * length / 256)), int32_t(4 * length / 256));
    const void* data = nullptr;
    int64_t bytes = capture(&data);
    ASSERT_GE(bytes, int64_t(4 * length / 256 * 256 * 4));
    const int16_t* frames = static_cast<const int16_t*>(data);
    size_t captured = size_t(bytes) / 4;

    // Three passes from the first sound on, then silence.
    size_t start = 0;
    while (start < captured && frames[2 * start] == 0 && frames[2 * start + 1] == 0) ++start;
    ASSERT_LT(start + 3 * length + period, captured);
    EXPECT_LT(levelAt(frames, start + 3 * length, period), 1.0) << "the sound went on";

    // Level over one period at every step across each seam, against the steady level.
    double steady = levelAt(frames, start + length / 2, length / 4);
    ASSERT_GT(steady, 1000.0);
    for (size_t seam = 1; seam <= 2; ++seam) {
        double lowest = steady;
        for (size_t at = start + seam * length - 5 * period;
             at < start + seam * length + 5 * period; at += 10) {
            lowest = std::min(lowest, levelAt(frames, at, period));
        }
        EXPECT_GT(lowest, 0.9 * steady)
            << "seam " << seam << ": level dips to " << 20 * log10(lowest / steady) << " dB";
    }
    KLA_DESTROY_WAVE(&wave);
}

} // namespace
