// Does a busy caller make the mixer wait? fillBuffer (one sound, an MP3 stream where sox and
// lame can make one, all ten master filters) is timed call by call on the wall clock, first
// alone, then while a second thread calls KLA_SET_MASTERFILTER and the stream setters as fast
// as it can. Reported: the 99.9th percentile and the slowest call of each phase, and their
// ratios busy / alone. A mixer that waits for the caller's lock shows it in these ratios; a
// mixer that never waits keeps them near what the second thread's share of the machine costs.
// On a loaded machine the wall clock also counts preemption, so each phase also reports how
// often the mixing thread went to sleep of its own accord (voluntary context switches, which
// is what waiting for a lock is): a mixer that never waits has none to speak of.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/dsp/pumped_engine.h"
#include "sound/core/engine.h"
#include "sound/output/mixer.h"
#include "sound/kla.h"

namespace {

const int32_t kFrames = kPumpedFrames;

struct Setup : PumpedEngine {
    bool ready = false;
    bool stream = false;
} setup;

// A minute of MP3 in a private folder, or "" without sox and lame.
std::string makeMp3() {
    char folder[] = "/tmp/wf-contention-XXXXXX";
    if (!mkdtemp(folder)) return "";
    const std::string wav = std::string(folder) + "/tone.wav";
    const std::string mp3 = std::string(folder) + "/tone.mp3";
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + wav +
                                "' synth 60 sine 440 sine 587 vol 0.5 && lame --quiet -b 128 '" +
                                wav + "' '" + mp3 + "' 2>/dev/null";
    if (system(command.c_str()) != 0) return "";
    return mp3;
}

bool prepare() {
    if (setup.ready) return true;
    if (!openPumpedEngine(&setup)) return false;
    KLA_PLAY_WAVE(setup.wave, 0, 1.0f, 1.0f, 0.0f, nullptr);
    const std::string mp3 = makeMp3();
    setup.stream = !mp3.empty() && KLA_CREATE_MP3STREAM(mp3.c_str()) == 1 &&
                   KLA_PLAY_MP3STREAM(0.8f, 0.1f) == 1;
    setTenMasterFilters(1);
    setup.ready = true;
    return true;
}

struct Tail {
    double p999, worst; // seconds
    long sleeps;        // voluntary context switches of this thread
};

long voluntarySwitches() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

Tail timeFillBuffer(int32_t calls) {
    std::vector<double> seconds(calls);
    const long sleepsBefore = voluntarySwitches();
    for (int32_t i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        klaFillBuffer(&setup.record);
        seconds[i] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const long sleeps = voluntarySwitches() - sleepsBefore;
    std::sort(seconds.begin(), seconds.end());
    return Tail{seconds[static_cast<size_t>(0.999 * (calls - 1))], seconds.back(), sleeps};
}

void busyCaller(const std::atomic<int32_t>* stop, std::atomic<int64_t>* calls) {
    int64_t n = 0;
    while (!stop->load(std::memory_order_relaxed)) {
        KLA_SET_MASTERFILTER(static_cast<int32_t>(n % 10), 100.0f + static_cast<float>(n % 5000),
                             3.0f, 1.0f, 1);
        KLA_SET_STREAMVOLUME(0.5f + 0.001f * static_cast<float>(n % 300));
        KLA_SET_STREAMPAN(-0.5f + 0.001f * static_cast<float>(n % 1000));
        ++n;
    }
    calls->store(n);
}

void BM_FillBufferWithBusyCaller(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test plug-in");
        return;
    }
    const int32_t calls = 4000;
    timeFillBuffer(200); // warm up
    Tail alone = {0, 0, 0}, busy = {0, 0, 0};
    int64_t setterCalls = 0;
    for (auto _ : state) {
        alone = timeFillBuffer(calls);
        std::atomic<int32_t> stop(0);
        std::atomic<int64_t> done(0);
        std::thread caller(busyCaller, &stop, &done);
        busy = timeFillBuffer(calls);
        stop.store(1);
        caller.join();
        setterCalls = done.load();
    }
    state.counters["alone_p999_us"] = alone.p999 * 1e6;
    state.counters["alone_worst_us"] = alone.worst * 1e6;
    state.counters["busy_p999_us"] = busy.p999 * 1e6;
    state.counters["busy_worst_us"] = busy.worst * 1e6;
    state.counters["p999_ratio"] = busy.p999 / alone.p999;
    state.counters["worst_ratio"] = busy.worst / alone.worst;
    state.counters["alone_sleeps"] = static_cast<double>(alone.sleeps);
    state.counters["busy_sleeps"] = static_cast<double>(busy.sleeps);
    state.counters["setter_rounds"] = static_cast<double>(setterCalls);
    state.counters["stream"] = setup.stream ? 1 : 0;
}
BENCHMARK(BM_FillBufferWithBusyCaller)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
