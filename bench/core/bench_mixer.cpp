// fillBuffer throughput in times real time (44,100 Hz stereo, 2048-frame buffers) for 1 to
// 256 sounds. Each case also runs on the plain reference kernels in the same run, as the
// baseline: "vs_plain" is the speed-up over it (thread CPU time, so other load on the
// machine cancels out). That both give the same bytes is checked by core_mixer_kernels_tests.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vector>

#include "sound/core/engine.h"
#include "sound/output/mixer.h"
#include "sound/cpu/device_kernels.h"
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

#ifdef WF_HAVE_OPENAL
#include "openal_reference.h"
#endif

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 2048;
const int32_t kBytes = kFrames * 4;
const int32_t kWaves = 8;

enum Mode { kSpeed1, kSpeed15, kBackwards, kVolumePan };
const char* const kModeNames[] = {"speed 1", "speed 1.5", "backwards", "volume+pan"};

struct Setup {
    bool ready = false;
    int32_t waves[kWaves];
    PlugInRecord record;
    std::vector<uint8_t> output;
    KlaDeviceKernelSet fast;
    KlaDeviceKernelSet plain;
} setup;

bool prepare() {
    if (setup.ready) return true;
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(kRate, 2, 3, kFrames, -1) != 1) return false;
    KLA_SET_MAXCHANNELS(256);
    for (int32_t w = 0; w < kWaves; ++w) {
        void* data = nullptr;
        const int32_t frames = kRate * 5;
        if (!KLA_CREATE_WAVE(frames, &setup.waves[w], &data)) return false;
        int16_t* s = static_cast<int16_t*>(data);
        for (int32_t i = 0; i < frames * 2; ++i)
            s[i] = static_cast<int16_t>((i * (w + 3)) % 4000 - 2000);
    }
    setup.record = *klaOpenRecord();
    setup.output.assign(kBytes, 0);
    setup.record.buffer = setup.output.data();
    setup.fast = klaDeviceKernels;
    setup.plain = setup.fast;
    setup.plain.mix = MIX16_X86;
    setup.plain.applyVolume = SCALE16_X86;
    setup.plain.play = COPYRIGHT32_X86;
    setup.plain.playAtSpeed = COPYSLICERIGHT32_X86;
    setup.plain.playBackward = COPYSLICELEFT32_X86;
    setup.ready = true;
    return true;
}

// Starts `voices` endless sounds spread over the waves, each at its own offset.
std::vector<int32_t> startVoices(int32_t voices, Mode mode) {
    std::vector<int32_t> sounds;
    for (int32_t v = 0; v < voices; ++v) {
        float speed = mode == kSpeed15 ? 1.5f : mode == kBackwards ? -1.0f : 1.0f;
        float volume = mode == kVolumePan ? 0.7f : 1.0f;
        float pan = mode == kVolumePan ? (v % 2 ? 0.3f : -0.4f) : 0.0f;
        int32_t sound = -1;
        KLA_PLAY_WAVE(setup.waves[v % kWaves], 0, speed, volume, pan, &sound);
        void *start, *end;
        KLA_GET_SOUNDPOINTERS(sound, &start, nullptr, &end);
        uint8_t* from = static_cast<uint8_t*>(start);
        int64_t span = static_cast<uint8_t*>(end) - from;
        KLA_SET_SOUNDPOINTERS(sound, nullptr, from + (v * 4096 * 7) % span / 4 * 4, nullptr);
        sounds.push_back(sound);
    }
    return sounds;
}

void stopVoices(std::vector<int32_t>& sounds) {
    for (int32_t& s : sounds) KLA_DESTROY_SOUND(&s);
}

double secondsPerBuffer(const KlaDeviceKernelSet& kernels, int32_t voices, Mode mode,
                        int32_t buffers) {
    klaDeviceKernels = kernels;
    std::vector<int32_t> sounds = startVoices(voices, mode);
    klaFillBuffer(&setup.record); // warm
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int32_t i = 0; i < buffers; ++i) klaFillBuffer(&setup.record);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    double seconds = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
    stopVoices(sounds);
    klaDeviceKernels = setup.fast;
    return seconds / buffers;
}

void BM_FillBuffer(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    int32_t voices = static_cast<int32_t>(state.range(0));
    Mode mode = static_cast<Mode>(state.range(1));
    state.SetLabel(kModeNames[mode]);
    std::vector<int32_t> sounds = startVoices(voices, mode);
    for (auto _ : state) {
        klaFillBuffer(&setup.record);
        benchmark::DoNotOptimize(setup.output.data());
    }
    stopVoices(sounds);
    double audio = static_cast<double>(kFrames) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * audio, benchmark::Counter::kIsRate);
    int32_t probe = voices >= 128 ? 20 : 100;
    state.counters["vs_plain"] = secondsPerBuffer(setup.plain, voices, mode, probe) /
                                 secondsPerBuffer(setup.fast, voices, mode, probe);
}

BENCHMARK(BM_FillBuffer)
    ->ArgsProduct({{1, 16, 128, 256}, {kSpeed1, kSpeed15, kBackwards, kVolumePan}})
    ->Unit(benchmark::kMicrosecond);

// Places every voice in space: around the listener at 1 to 20 units, under the default
// distance model (inverse clamped), doppler off.
void placeVoices(const std::vector<int32_t>& sounds) {
    for (size_t v = 0; v < sounds.size(); ++v) {
        float angle = static_cast<float>(v) * 0.7f;
        float distance = 1.0f + static_cast<float>(v % 20);
        KLA_SET_SOUNDPOSITION(sounds[v], distance * sinf(angle), 0.5f, -distance * cosf(angle));
    }
}

// 128 voices at speed 1 placed in space, against the same voices unpositioned in the same run:
// "vs_unpositioned" is the positioned voices' time over the unpositioned ones' (volume 1, pan
// 0: no gain pass at all), "vs_volume_pan" over the same voices unpositioned at volume 0.7 and
// a pan (a gain pass as positioned voices need). Thread CPU time, the fastest of rounds that
// alternate the three, so that a change of load on the machine falls on all of them.
double placedSecondsPerBuffer(int32_t voices, Mode mode, bool placed, int32_t buffers) {
    std::vector<int32_t> sounds = startVoices(voices, mode);
    if (placed) placeVoices(sounds);
    klaFillBuffer(&setup.record); // warm
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int32_t i = 0; i < buffers; ++i) klaFillBuffer(&setup.record);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    stopVoices(sounds);
    klaFillBuffer(&setup.record); // the fade-outs of the destroyed voices
    klaFillBuffer(&setup.record);
    return ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / buffers;
}

void BM_Positioned128(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    const int32_t voices = 128;
    std::vector<int32_t> sounds = startVoices(voices, kSpeed1);
    placeVoices(sounds);
    for (auto _ : state) {
        klaFillBuffer(&setup.record);
        benchmark::DoNotOptimize(setup.output.data());
    }
    stopVoices(sounds);
    double audio = static_cast<double>(kFrames) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * audio, benchmark::Counter::kIsRate);
    // The fastest of several rounds of each: what is left of the load on the machine.
    double placed = 1e9, plain = 1e9, volumePan = 1e9;
    const int32_t rounds = 9, probe = 20;
    for (int32_t r = 0; r < rounds; ++r) {
        placed = fmin(placed, placedSecondsPerBuffer(voices, kSpeed1, true, probe));
        plain = fmin(plain, placedSecondsPerBuffer(voices, kSpeed1, false, probe));
        volumePan = fmin(volumePan, placedSecondsPerBuffer(voices, kVolumePan, false, probe));
    }
    state.counters["vs_unpositioned"] = placed / plain;
    state.counters["vs_volume_pan"] = placed / volumePan;
}
BENCHMARK(BM_Positioned128)->Unit(benchmark::kMicrosecond);

#ifdef WF_HAVE_OPENAL
// 128 looping voices at speed 1 through the reference mixer's loopback device; "engine_ratio"
// is how many times faster the engine mixes the same voices (thread CPU time, same run).
void BM_ReferenceMixer128(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    const int32_t voices = 128;
    const int16_t* waves[kWaves];
    int32_t bytes = 0;
    for (int32_t w = 0; w < kWaves; ++w) {
        void *start, *end;
        KLA_GET_WAVEPOINTERS(setup.waves[w], &start, &end, nullptr);
        waves[w] = static_cast<const int16_t*>(start);
        bytes = static_cast<int32_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start));
    }
    if (!openAlStart(voices, waves, kWaves, bytes)) {
        state.SkipWithError("loopback device not available");
        return;
    }
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        openAlRender(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    const int32_t probe = 50;
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int32_t i = 0; i < probe; ++i) openAlRender(out.data(), kFrames);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    double reference = ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / probe;
    openAlStop();
    double audio = static_cast<double>(kFrames) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * audio, benchmark::Counter::kIsRate);
    state.counters["engine_ratio"] =
        reference / secondsPerBuffer(setup.fast, voices, kSpeed1, probe);
}
BENCHMARK(BM_ReferenceMixer128)->Unit(benchmark::kMicrosecond);

// 128 looping voices at speed 1.5 in each resampler mode; "vs_openal" is how many times faster
// the engine mixes them than OpenAL Soft mixes the same voices at pitch 1.5 with its nearest
// (step), cubic (cubic) or 23rd-order sinc (sinc) resampler, and "openal_x_realtime" that
// mixer's own speed (thread CPU time, same run).
void BM_Resampling128(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const char* const names[] = {"step", "cubic", "sinc"};
    const char* const theirs[] = {"Nearest", "Cubic", "23rd"};
    state.SetLabel(names[mode]);
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    const int32_t voices = 128;
    KLA_SET_RESAMPLER(mode);
    std::vector<int32_t> sounds = startVoices(voices, kSpeed15);
    for (auto _ : state) {
        klaFillBuffer(&setup.record);
        benchmark::DoNotOptimize(setup.output.data());
    }
    stopVoices(sounds);
    double audio = static_cast<double>(kFrames) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * audio, benchmark::Counter::kIsRate);
    const int16_t* waves[kWaves];
    int32_t bytes = 0;
    for (int32_t w = 0; w < kWaves; ++w) {
        void *start, *end;
        KLA_GET_WAVEPOINTERS(setup.waves[w], &start, &end, nullptr);
        waves[w] = static_cast<const int16_t*>(start);
        bytes = static_cast<int32_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start));
    }
    if (!openAlStartAt(voices, waves, kWaves, bytes, 1.5f, theirs[mode])) {
        KLA_SET_RESAMPLER(KLA_RESAMPLER_SINC);
        state.SkipWithError("loopback device or resampler not available");
        return;
    }
    std::vector<int16_t> out(kFrames * 2);
    const int32_t probe = mode == 2 ? 10 : 30;
    openAlRender(out.data(), kFrames);
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (int32_t i = 0; i < probe; ++i) openAlRender(out.data(), kFrames);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    double reference = ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / probe;
    openAlStop();
    double engine = secondsPerBuffer(setup.fast, voices, kSpeed15, probe);
    state.counters["vs_openal"] = reference / engine;
    state.counters["openal_x_realtime"] = audio / reference;
    KLA_SET_RESAMPLER(KLA_RESAMPLER_SINC);
}
BENCHMARK(BM_Resampling128)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
