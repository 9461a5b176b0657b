// The mixer with the fast kernels against the same mixer with the plain reference kernels:
// 1 to 256 sounds at speed 1, 1.5, backwards and with volume and pan must give the same bytes
// in every buffer, with and without the AVX2 paths. (The benchmark measures the speed-up.)
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "sound/core/engine.h"
#include "sound/output/mixer.h"
#include "sound/cpu/device_kernels.h"
#include "sound/cpu/kernels.h"

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 2048;
const int32_t kWaves = 8;
const int32_t kBuffers = 10;

enum Mode { kSpeed1, kSpeed15, kBackwards, kVolumePan };
const char* const kModeNames[] = {"speed 1", "speed 1.5", "backwards", "volume+pan"};

// The roles the mixer calls for these sounds, on the plain kernels.
KlaDeviceKernelSet plainKernels(const KlaDeviceKernelSet& fast) {
    KlaDeviceKernelSet plain = fast;
    plain.mix = MIX16_X86;
    plain.applyVolume = SCALE16_X86;
    plain.play = COPYRIGHT32_X86;
    plain.skip = MOVERIGHT32_X86;
    plain.playAtSpeed = COPYSLICERIGHT32_X86;
    plain.skipAtSpeed = MOVESLICERIGHT32_X86;
    plain.playBackward = COPYSLICELEFT32_X86;
    plain.skipBackward = MOVESLICELEFT32_X86;
    return plain;
}

// Starts `voices` endless sounds spread over the waves, each at its own offset.
std::vector<int32_t> startVoices(const int32_t* waves, int32_t voices, Mode mode) {
    std::vector<int32_t> sounds;
    for (int32_t v = 0; v < voices; ++v) {
        float speed = mode == kSpeed15 ? 1.5f : mode == kBackwards ? -1.0f : 1.0f;
        float volume = mode == kVolumePan ? 0.7f : 1.0f;
        float pan = mode == kVolumePan ? (v % 2 ? 0.3f : -0.4f) : 0.0f;
        int32_t sound = -1;
        EXPECT_EQ(KLA_PLAY_WAVE(waves[v % kWaves], 0, speed, volume, pan, &sound), 1);
        void *start = nullptr, *end = nullptr;
        KLA_GET_SOUNDPOINTERS(sound, &start, nullptr, &end);
        uint8_t* from = static_cast<uint8_t*>(start);
        int64_t span = static_cast<uint8_t*>(end) - from;
        KLA_SET_SOUNDPOINTERS(sound, nullptr, from + (v * 4096 * 7) % span / 4 * 4, nullptr);
        sounds.push_back(sound);
    }
    return sounds;
}

// Every buffer the mixer produces for these sounds with the given kernels, one after another.
std::vector<uint8_t> mixWith(PlugInRecord* record, const KlaDeviceKernelSet& kernels,
                             const int32_t* waves, int32_t voices, Mode mode) {
    const KlaDeviceKernelSet saved = klaDeviceKernels;
    klaDeviceKernels = kernels;
    std::vector<int32_t> sounds = startVoices(waves, voices, mode);
    std::vector<uint8_t> all;
    uint8_t* buffer = static_cast<uint8_t*>(record->buffer);
    for (int32_t b = 0; b < kBuffers; ++b) {
        klaFillBuffer(record);
        all.insert(all.end(), buffer, buffer + kFrames * 4);
    }
    for (int32_t& s : sounds) KLA_DESTROY_SOUND(&s);
    klaDeviceKernels = saved;
    return all;
}

TEST(MixerKernels, FastKernelsMixTheBytesOfThePlainOnes) {
    ASSERT_EQ(openEngine(testPlugFolder(), kRate, 2, kFrames), 1);
    KLA_SET_MAXCHANNELS(256);
    // Each run starts on silence: with ramps, the sounds one run destroys would fade out into
    // the next run's first buffer.
    KLA_SET_RAMPS(0);
    int32_t waves[kWaves];
    for (int32_t w = 0; w < kWaves; ++w) {
        void* data = nullptr;
        const int32_t frames = kRate * 5;
        ASSERT_EQ(KLA_CREATE_WAVE(frames, &waves[w], &data), 1);
        int16_t* s = static_cast<int16_t*>(data);
        for (int32_t i = 0; i < frames * 2; ++i)
            s[i] = static_cast<int16_t>((i * (w + 3)) % 4000 - 2000);
    }
    // The mixer's own record, with a buffer of this test's.
    PlugInRecord record = *klaOpenRecord();
    std::vector<uint8_t> output(kFrames * 4, 0);
    record.buffer = output.data();
    const KlaDeviceKernelSet fast = klaDeviceKernels;
    const KlaDeviceKernelSet plain = plainKernels(fast);
    const int32_t savedAvx2 = klaCpuFlags.avx2;
    for (int32_t avx2 = 0; avx2 <= savedAvx2; ++avx2) {
        klaCpuFlags.avx2 = avx2;
        for (int32_t voices : {1, 16, 128, 256}) {
            for (Mode mode : {kSpeed1, kSpeed15, kBackwards, kVolumePan}) {
                SCOPED_TRACE(std::to_string(voices) + " voices, " + kModeNames[mode] +
                             (avx2 ? ", avx2 paths" : ", sse2 paths"));
                std::vector<uint8_t> a = mixWith(&record, fast, waves, voices, mode);
                std::vector<uint8_t> b = mixWith(&record, plain, waves, voices, mode);
                ASSERT_EQ(a.size(), b.size());
                size_t first = 0;
                while (first < a.size() && a[first] == b[first]) ++first;
                EXPECT_EQ(first, a.size()) << "first differing byte of the output";
                bool silent = true;
                for (uint8_t byte : b) silent = silent && byte == 0;
                EXPECT_FALSE(silent) << "the sounds were not mixed";
            }
        }
    }
    klaCpuFlags.avx2 = savedAvx2;
    for (int32_t& w : waves) KLA_DESTROY_WAVE(&w);
    KLA_SET_RAMPS(1);
    closeEngine();
}

} // namespace
