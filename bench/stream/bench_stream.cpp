// Process CPU time per second of audio for a whole file streamed through the engine (decoder
// thread plus the mixer taking every buffer), next to decoding the same file with its library
// alone, measured in the same run:
//   BM_StreamPlayback   MP3 against libmad ("vs_libmad"); a 32,000 Hz file adds resampling.
//   BM_StreamFormat     Ogg Vorbis against libvorbisfile, FLAC, Opus and WAV against
//                       libsndfile's sf_readf_short ("vs_library"; we aim for 1.2 or less).
//                       Opus decodes at 48 kHz, so its stream also pays for libsoxr's
//                       conversion to the device's 44.1 kHz, which the library alone does not.
//   BM_StreamWorstMix   the slowest mixing pass (klaFillBuffer) while the stream plays, next
//                       to the slowest while a wave loaded from the same file plays: the
//                       playback thread only copies from the ring, the decoding happens on
//                       the decoder thread, so the two should be close.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mad.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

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

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Streams the whole file, taking every buffer as soon as the decoder has it ready. With
// `worstFill`, also keeps the slowest klaFillBuffer call in seconds.
bool streamWholeFile(int32_t (*create)(const char*), const std::string& path,
                     double* worstFill = nullptr) {
    if (create(path.c_str()) != 1) return false;
    if (KLA_PLAY_MP3STREAM(1.0f, 0.0f) != 1) {
        KLA_END_MP3STREAM();
        return false;
    }
    const int32_t bytes = setup.record.bufferSize;
    while (klaStream.created.load() == 1) {
        // Polled like the decoder waits, so that the polling costs next to nothing.
        while (klaStream.queued.load() < bytes && klaStream.decoding.load() == 1) usleep(1000);
        const double start = worstFill ? steadySeconds() : 0.0;
        klaFillBuffer(&setup.record);
        if (worstFill) {
            const double took = steadySeconds() - start;
            if (took > *worstFill) *worstFill = took;
        }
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
        if (!streamWholeFile(KLA_CREATE_MP3STREAM, path)) {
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

enum Library { LIBVORBISFILE, LIBSNDFILE };

struct Format {
    const char* name;
    const char* encode; // shell command run in the folder, in44100.wav to <name>.<name>
    Library library;
};

const Format kFormats[] = {
    {"ogg", "oggenc -Q -q 5 -o ogg.ogg in44100.wav", LIBVORBISFILE},
    {"flac", "flac -s -f -o flac.flac in44100.wav", LIBSNDFILE},
    {"opus", "opusenc --quiet --bitrate 128 in44100.wav opus.opus", LIBSNDFILE},
    {"wav", "cp in44100.wav wav.wav", LIBSNDFILE},
};

// Makes the format's file once; empty when the encoder failed.
std::string formatPath(const Format& format) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s.%s", setup.folder, format.name, format.name);
    if (access(path, R_OK) == 0) return path;
    char command[512];
    snprintf(command, sizeof command, "cd '%s' && %s", setup.folder, format.encode);
    if (system(command) != 0) return std::string();
    return path;
}

// Decodes the whole file to 16-bit samples with libvorbisfile alone; false if it cannot.
bool decodeWithVorbisfile(const std::string& path) {
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) return false;
    char buffer[16384];
    int section = 0;
    long got = 0;
    while ((got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section)) > 0)
        benchmark::DoNotOptimize(buffer[0]);
    ov_clear(&file);
    return got == 0;
}

// Decodes the whole file to 16-bit samples with libsndfile alone; false if it cannot.
bool decodeWithSndfile(const std::string& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    std::vector<short> buffer(static_cast<size_t>(KLA_STREAM_BLOCK_FRAMES * info.channels));
    while (sf_readf_short(file, buffer.data(), KLA_STREAM_BLOCK_FRAMES) > 0)
        benchmark::DoNotOptimize(buffer[0]);
    const bool clean = sf_error(file) == SF_ERR_NO_ERROR;
    sf_close(file);
    return clean;
}

// CPU seconds the library alone takes per second of audio, or a negative value on failure.
// Decodes at least three times and for at least 20 ms, so that a cheap format still measures.
double librarySecondsPerAudioSecond(const Format& format, const std::string& path) {
    const double start = processSeconds();
    int32_t rounds = 0;
    while (rounds < 3 || (processSeconds() - start < 0.02 && rounds < 1000)) {
        const bool decoded =
            format.library == LIBVORBISFILE ? decodeWithVorbisfile(path) : decodeWithSndfile(path);
        if (!decoded) return -1.0;
        ++rounds;
    }
    return (processSeconds() - start) / rounds / kSeconds;
}

void BM_StreamFormat(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    if (!prepare()) {
        state.SkipWithError("sox, lame or the test plug-in missing");
        return;
    }
    const std::string path = formatPath(format);
    if (path.empty()) {
        state.SkipWithError("the encoder for this format failed or is missing");
        return;
    }
    const double baseline = librarySecondsPerAudioSecond(format, path);
    if (baseline <= 0.0) {
        state.SkipWithError("the library alone could not decode the file");
        return;
    }

    double cpu = 0.0;
    for (auto _ : state) {
        const double start = processSeconds();
        if (!streamWholeFile(KLA_CREATE_STREAM, path)) {
            state.SkipWithError(KLA_GET_LOADERROR());
            return;
        }
        cpu += processSeconds() - start;
    }
    const double perAudioSecond = cpu / static_cast<double>(state.iterations()) / kSeconds;
    state.counters["cpu_ms_per_audio_s"] = perAudioSecond * 1e3;
    state.counters["library_ms_per_audio_s"] = baseline * 1e3;
    state.counters["vs_library"] = perAudioSecond / baseline;
}
BENCHMARK(BM_StreamFormat)
    ->DenseRange(0, static_cast<int>(sizeof kFormats / sizeof kFormats[0]) - 1)
    ->Unit(benchmark::kMillisecond);

// Plays the loaded wave once, as many buffers as it lasts, keeping the slowest klaFillBuffer
// call in seconds.
bool playWaveWhole(int32_t wave, double* worstFill) {
    void* start = nullptr;
    void* end = nullptr;
    int32_t channels = 0;
    if (KLA_GET_WAVEPOINTERS(wave, &start, &end, &channels) != 1 || channels <= 0) return false;
    const int64_t frames =
        (static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start)) / (2 * channels);
    int32_t sound = -1;
    if (KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, &sound) != 1) return false;
    for (int64_t mixed = 0; mixed < frames; mixed += kFrames) {
        const double began = steadySeconds();
        klaFillBuffer(&setup.record);
        const double took = steadySeconds() - began;
        if (took > *worstFill) *worstFill = took;
    }
    KLA_DESTROY_SOUND(&sound);
    return true;
}

void BM_StreamWorstMix(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    if (!prepare()) {
        state.SkipWithError("sox, lame or the test plug-in missing");
        return;
    }
    const std::string path = formatPath(format);
    if (path.empty()) {
        state.SkipWithError("the encoder for this format failed or is missing");
        return;
    }
    int32_t wave = -1;
    if (KLA_LOAD_FILE(path.c_str(), &wave) != 1) {
        state.SkipWithError(KLA_GET_LOADERROR());
        return;
    }
    double streamWorst = 0.0;
    double waveWorst = 0.0;
    for (auto _ : state) {
        if (!streamWholeFile(KLA_CREATE_STREAM, path, &streamWorst)) {
            state.SkipWithError(KLA_GET_LOADERROR());
            break;
        }
        if (!playWaveWhole(wave, &waveWorst)) {
            state.SkipWithError("the loaded wave did not play to its end");
            break;
        }
    }
    KLA_DESTROY_WAVE(&wave);
    if (waveWorst <= 0.0) return;
    state.counters["stream_worst_fill_us"] = streamWorst * 1e6;
    state.counters["wave_worst_fill_us"] = waveWorst * 1e6;
    state.counters["worst_fill_vs_wave"] = streamWorst / waveWorst;
}
BENCHMARK(BM_StreamWorstMix)
    ->DenseRange(0, static_cast<int>(sizeof kFormats / sizeof kFormats[0]) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
