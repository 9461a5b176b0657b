// The ten master equalisers on one 2048-frame stereo buffer, reported next to fillBuffer with
// one sound playing (the baseline, measured in the same run): "vs_one_sound" is the ratio of
// their thread CPU times. KLA_PITCHSHIFT on stereo 44,100 Hz in times real time.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <time.h>
#include <vector>

#include "bench/dsp/pumped_engine.h"
#include "sound/core/engine.h"
#include "sound/output/mixer.h"
#include "sound/dsp/dsp_roles.h"
#include "sound/kla.h"

namespace {

const int32_t kRate = kPumpedRate;
const int32_t kFrames = kPumpedFrames;
const int32_t kBytes = kPumpedBytes;

PumpedEngine setup;
bool ready = false;

// Only a successful open is remembered; a failure is tried again on the next call.
bool prepare() {
    if (!ready) ready = openPumpedEngine(&setup);
    return ready;
}

// Thread CPU time leaves out time spent by other threads and programs.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double oneSoundSecondsPerBuffer(int32_t buffers) {
    setTenMasterFilters(0);
    int32_t sound = -1;
    KLA_PLAY_WAVE(setup.wave, 0, 1.0f, 1.0f, 0.0f, &sound);
    // One untimed call before the timer starts acts as a warm-up.
    klaFillBuffer(&setup.record);
    const double start = threadSeconds();
    for (int32_t i = 0; i < buffers; ++i) klaFillBuffer(&setup.record);
    // CPU seconds per buffer, averaged: 0.003 s over 200 buffers gives 15 µs.
    const double seconds = (threadSeconds() - start) / buffers;
    // Removes the sound again so that only the equalisers run afterwards.
    KLA_DESTROY_SOUND(&sound);
    return seconds;
}

void BM_TenMasterFilters(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    const double baseline = oneSoundSecondsPerBuffer(200);
    setTenMasterFilters(1);
    // A fixed non-silent pattern in -10000..9999 from i * 37 % 20000 - 10000; index 300 gives
    // 11100 % 20000 - 10000 = 1100.
    for (int32_t i = 0; i < kFrames * 2; ++i)
        setup.output[i] = static_cast<int16_t>(i * 37 % 20000 - 10000);
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = threadSeconds();
        klaRunMasterFilters(setup.output.data(), kBytes);
        cpu += threadSeconds() - start;
        benchmark::DoNotOptimize(setup.output.data());
    }
    // Switches the equalisers off again so that a later one-sound baseline runs without them.
    setTenMasterFilters(0);
    const double perBuffer = cpu / static_cast<double>(state.iterations());
    state.counters["us_per_buffer"] = perBuffer * 1e6;
    state.counters["one_sound_us"] = baseline * 1e6;
    // A 30 µs filter pass against a 15 µs one-sound buffer gives 2.0.
    state.counters["vs_one_sound"] = perBuffer / baseline;
}
BENCHMARK(BM_TenMasterFilters)->Unit(benchmark::kMicrosecond);

void BM_PitchShiftStereo(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    std::vector<int16_t> in(kFrames * 2), out(kFrames * 2);
    for (int32_t i = 0; i < kFrames; ++i) {
        // Left is 440 Hz and right is 660 Hz, both at amplitude 9000.
        in[2 * i] = static_cast<int16_t>(9000.0 * sin(2.0 * M_PI * 440.0 * i / kRate));
        in[2 * i + 1] = static_cast<int16_t>(9000.0 * sin(2.0 * M_PI * 660.0 * i / kRate));
    }
    // The argument is in hundredths: 50 gives 0.5, 200 gives 2.0.
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        KLA_PITCHSHIFT(out.data(), in.data(), pitch, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    // Each iteration processes 2048 / 44100 ≈ 0.0464 s of audio; kIsRate divides the total by
    // elapsed time, which turns it into times real time.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PitchShiftStereo)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
