// Process CPU time per second of audio for a whole MP3 streamed through the engine (decoder
// thread plus the mixer taking every buffer), next to decoding the same file with libmad
// alone, measured in the same run: "vs_libmad" is their ratio. A 32,000 Hz file adds the
// resampling.
#include <benchmark/benchmark.h>

#include <mad.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "runtime/file.h"
#include "sound/core/engine.h"
#include "sound/output/mixer.h"
#include "sound/kla.h"
#include "sound/stream/stream_state.h"

namespace {

const int32_t kFrames = 2048;
const double kSeconds = 8.0;

struct Setup {
    bool ready = false;
    char folder[64] = "/tmp/wf-bench-stream-XXXXXX";
    PlugInRecord record;
    std::vector<int16_t> output;
} setup;

void removeFolder() {
    char command[128];
    snprintf(command, sizeof command, "rm -rf '%s'", setup.folder);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", setup.folder);
}

bool prepare() {
    if (setup.ready) return true;
    if (!mkdtemp(setup.folder)) return false;
    atexit(removeFolder);
    for (int32_t rate : {44100, 32000}) {
        char command[1024];
        snprintf(command, sizeof command,
                 "cd '%s' && sox -q -n -r %d -c 2 -b 16 in%d.wav synth %g pinknoise vol 0.3 && "
                 "lame --quiet -b 160 --resample %g in%d.wav %d.mp3",
                 setup.folder, rate, rate, kSeconds, rate / 1000.0, rate, rate);
        if (system(command) != 0) return false;
    }
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(44100, 2, 3, kFrames, -1) != 1) return false;
    setup.record = *klaOpenRecord();
    setup.output.assign(kFrames * 2, 0);
    setup.record.buffer = setup.output.data();
    setup.ready = true;
    return true;
}

std::string mp3Path(int32_t rate) {
    char path[128];
    snprintf(path, sizeof path, "%s/%d.mp3", setup.folder, rate);
    return path;
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Decodes and synthesises every frame, as the stream's decoder does, without the engine.
void decodeWithLibmad(const std::vector<unsigned char>& data) {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data.data(), data.size());
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        benchmark::DoNotOptimize(synth.pcm.samples[0][0]);
    }
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
}

double libmadSecondsPerAudioSecond(const std::vector<unsigned char>& data, int32_t rounds) {
    const double start = processSeconds();
    for (int32_t i = 0; i < rounds; ++i) decodeWithLibmad(data);
    return (processSeconds() - start) / rounds / kSeconds;
}

// Streams the whole file, taking every buffer as soon as the decoder has it ready.
bool streamWholeFile(const std::string& path) {
    if (KLA_CREATE_MP3STREAM(path.c_str()) != 1 || KLA_PLAY_MP3STREAM(1.0f, 0.0f) != 1)
        return false;
    const int32_t bytes = setup.record.bufferSize;
    while (klaStream.created.load() == 1) {
        // Polled like the decoder waits, so that the polling costs next to nothing.
        while (klaStream.queued.load() < bytes && klaStream.decoding.load() == 1) usleep(1000);
        klaFillBuffer(&setup.record);
    }
    return true;
}

void BM_StreamPlayback(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("sox, lame or the test plug-in missing");
        return;
    }
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const std::string path = mp3Path(rate);
    int64_t length = 0;
    unsigned char* raw = static_cast<unsigned char*>(rtFileReadAll(path.c_str(), 1 << 26, &length));
    if (!raw) {
        state.SkipWithError("cannot read the MP3");
        return;
    }
    std::vector<unsigned char> data(raw, raw + length);
    free(raw);
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    const double baseline = libmadSecondsPerAudioSecond(data, 3);

    double cpu = 0.0;
    for (auto _ : state) {
        const double start = processSeconds();
        if (!streamWholeFile(path)) {
            state.SkipWithError("the stream did not start");
            return;
        }
        cpu += processSeconds() - start;
    }
    const double perAudioSecond = cpu / static_cast<double>(state.iterations()) / kSeconds;
    state.counters["cpu_ms_per_audio_s"] = perAudioSecond * 1e3;
    state.counters["libmad_ms_per_audio_s"] = baseline * 1e3;
    state.counters["vs_libmad"] = perAudioSecond / baseline;
}
BENCHMARK(BM_StreamPlayback)->Arg(44100)->Arg(32000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
