// The stream's decoding cost per second of audio for each format, next to the same job done
// by the format's library alone, measured in the same run, and the slowest mixing pass while a
// stream plays:
//   BM_StreamFormat     CPU time of the stream's decoder thread (reading, decoding, mixing
//                       down, converting the rate, filling the ring, and its waits for room)
//                       while a whole file streams through KLA_CREATE_STREAM, next to the
//                       library turning the same file into 16-bit samples at the device's
//                       rate: libmad (with the usual rounding to 16 bits), libvorbisfile or
//                       libsndfile, and libsoxr where the file's rate is not the device's
//                       ("vs_library"; we aim for 1.2 or less). The playback thread's share
//                       (the mixing pass) is the same for a loaded wave and is left out here;
//                       "process_ms_per_audio_s" shows the whole process for comparison.
//   BM_StreamWorstMix   the slowest mixing pass (klaFillBuffer) while the stream plays, next
//                       to the slowest while a wave loaded from the same file plays: the
//                       playback thread only copies from the ring, the decoding happens on
//                       the decoder thread, so the two should be close.
#include <benchmark/benchmark.h>

#include <chrono>
#include <dirent.h>
#include <mad.h>
#include <sndfile.h>
#include <soxr.h>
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
#include "sound/cpu/kernels.h"
#include "sound/kla.h"
#include "sound/output/mixer.h"
#include "sound/stream/stream_state.h"

namespace {

const int32_t kFrames = 2048;
const int32_t kDeviceRate = 44100;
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

// The engine on the test plug-in in pump mode, and 8 s of stereo pink noise at 44.1 and 32 kHz
// for the encoders.
bool prepare() {
    if (setup.ready) return true;
    if (!mkdtemp(setup.folder)) return false;
    atexit(removeFolder);
    for (int32_t rate : {44100, 32000}) {
        char command[512];
        snprintf(command, sizeof command,
                 "cd '%s' && sox -q -n -r %d -c 2 -b 16 in%d.wav synth %g pinknoise vol 0.3",
                 setup.folder, rate, rate, kSeconds);
        if (system(command) != 0) return false;
    }
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(kDeviceRate, 2, 3, kFrames, -1) != 1) return false;
    setup.record = *klaOpenRecord();
    // The processor's speed is measured on a thread of its own for a second after start-up;
    // wait for it, so that only the decoder runs beside this thread.
    klaMeasuredMhz();
    setup.output.assign(kFrames * 2, 0);
    setup.record.buffer = setup.output.data();
    setup.ready = true;
    return true;
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Threads of this process right now.
int32_t threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int32_t count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// libsoxr alone, converting to the device's rate into 16-bit samples at its high quality, as
// a player using the libraries by hand would.
struct LibraryConverter {
    soxr_t soxr = nullptr;
    bool floatInput = false;
    std::vector<int16_t> out = std::vector<int16_t>(2 * 4096);
};

bool startConverter(LibraryConverter* converter, int32_t rate, bool floatInput) {
    if (rate == kDeviceRate) return true;
    soxr_io_spec_t io = soxr_io_spec(floatInput ? SOXR_FLOAT32_I : SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    converter->soxr = soxr_create(rate, kDeviceRate, 2, &error, &io, &quality, nullptr);
    converter->floatInput = floatInput;
    return !error;
}

// Converts `frames` stereo frames (none: drains the converter).
void convertAlone(LibraryConverter* converter, const void* in, size_t frames) {
    if (!converter->soxr) return;
    const size_t frameBytes = converter->floatInput ? 2 * sizeof(float) : 2 * sizeof(int16_t);
    const uint8_t* from = static_cast<const uint8_t*>(in);
    const size_t room = converter->out.size() / 2;
    for (;;) {
        size_t used = 0, made = 0;
        soxr_process(converter->soxr, from, frames, &used, converter->out.data(), room, &made);
        benchmark::DoNotOptimize(converter->out[0]);
        if (from) from += used * frameBytes;
        frames -= used;
        if (from ? frames == 0 && made < room : made == 0) return;
    }
}

void stopConverter(LibraryConverter* converter) {
    if (!converter->soxr) return;
    convertAlone(converter, nullptr, 0);
    soxr_delete(converter->soxr);
    converter->soxr = nullptr;
}

// libmad's fixed-point sample rounded to 16 bits and clipped, the usual way.
int16_t madTo16(mad_fixed_t sample) {
    sample += 1L << (MAD_F_FRACBITS - 16);
    if (sample >= MAD_F_ONE) sample = MAD_F_ONE - 1;
    if (sample < -MAD_F_ONE) sample = -MAD_F_ONE;
    return static_cast<int16_t>(sample >> (MAD_F_FRACBITS + 1 - 16));
}

// Decodes and synthesises every frame with libmad into 16-bit stereo samples.
bool decodeWithLibmad(const std::string& path, int32_t rate) {
    int64_t length = 0;
    unsigned char* raw = static_cast<unsigned char*>(rtFileReadAll(path.c_str(), 1 << 26, &length));
    if (!raw) return false;
    std::vector<unsigned char> data(raw, raw + length);
    free(raw);
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    LibraryConverter converter;
    if (!startConverter(&converter, rate, false)) return false;
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data.data(), data.size());
    int16_t samples[2 * 1152];
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        const mad_pcm& pcm = synth.pcm;
        const mad_fixed_t* right = pcm.samples[pcm.channels > 1 ? 1 : 0];
        for (unsigned i = 0; i < pcm.length; ++i) {
            samples[2 * i] = madTo16(pcm.samples[0][i]);
            samples[2 * i + 1] = madTo16(right[i]);
        }
        benchmark::DoNotOptimize(samples[0]);
        convertAlone(&converter, samples, pcm.length);
    }
    stopConverter(&converter);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    return stream.error == MAD_ERROR_BUFLEN;
}

// Decodes the whole file to 16-bit samples with libvorbisfile alone.
bool decodeWithVorbisfile(const std::string& path, int32_t rate) {
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) return false;
    LibraryConverter converter;
    if (!startConverter(&converter, rate, false)) return false;
    char buffer[16384];
    int section = 0;
    long got = 0;
    while ((got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
        benchmark::DoNotOptimize(buffer[0]);
        convertAlone(&converter, buffer, static_cast<size_t>(got) / 4);
    }
    stopConverter(&converter);
    ov_clear(&file);
    return got == 0;
}

// Decodes the whole file with libsndfile alone: 16-bit samples at the device's rate, floats
// into libsoxr at another.
bool decodeWithSndfile(const std::string& path, int32_t rate) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.channels != 2) return false;
    LibraryConverter converter;
    if (!startConverter(&converter, rate, true)) return false;
    if (rate == kDeviceRate) {
        std::vector<short> buffer(2 * KLA_STREAM_BLOCK_FRAMES);
        while (sf_readf_short(file, buffer.data(), KLA_STREAM_BLOCK_FRAMES) > 0)
            benchmark::DoNotOptimize(buffer[0]);
    } else {
        std::vector<float> buffer(2 * KLA_STREAM_BLOCK_FRAMES);
        sf_count_t got = 0;
        while ((got = sf_readf_float(file, buffer.data(), KLA_STREAM_BLOCK_FRAMES)) > 0)
            convertAlone(&converter, buffer.data(), static_cast<size_t>(got));
    }
    stopConverter(&converter);
    const bool clean = sf_error(file) == SF_ERR_NO_ERROR;
    sf_close(file);
    return clean;
}

struct Format {
    const char* name;
    const char* encode; // shell command run in the folder, making <name>.<extension>
    const char* extension;
    int32_t rate; // of the file as decoded
    bool (*decodeAlone)(const std::string& path, int32_t rate);
};

const Format kFormats[] = {
    {"mp3", "lame --quiet -b 160 in44100.wav mp3.mp3", "mp3", 44100, decodeWithLibmad},
    {"mp3-32k", "lame --quiet -b 160 --resample 32 in32000.wav mp3-32k.mp3", "mp3", 32000,
     decodeWithLibmad},
    {"ogg", "oggenc -Q -q 5 -o ogg.ogg in44100.wav", "ogg", 44100, decodeWithVorbisfile},
    {"flac", "flac -s -f -o flac.flac in44100.wav", "flac", 44100, decodeWithSndfile},
    {"opus", "opusenc --quiet --bitrate 128 in44100.wav opus.opus", "opus", 48000,
     decodeWithSndfile},
    {"wav", "cp in44100.wav wav.wav", "wav", 44100, decodeWithSndfile},
};
const int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// Makes the format's file once; empty when the encoder failed.
std::string formatPath(const Format& format) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s.%s", setup.folder, format.name, format.extension);
    if (access(path, R_OK) == 0) return path;
    char command[512];
    snprintf(command, sizeof command, "cd '%s' && %s", setup.folder, format.encode);
    if (system(command) != 0) return std::string();
    return path;
}

// What streaming a file cost: the decoder thread's CPU time (the process's less this
// thread's, which mixes and waits) and the whole process's.
struct StreamCost {
    double decoder = 0.0;
    double process = 0.0;
    int32_t mostThreads = 0;
};

// Streams the whole file, taking every buffer as soon as the decoder has it ready. With
// `worstFill`, also keeps the slowest klaFillBuffer call in seconds.
bool streamWholeFile(const std::string& path, StreamCost* cost, double* worstFill = nullptr) {
    const double processStart = processSeconds();
    const double threadStart = threadSeconds();
    if (KLA_CREATE_STREAM(path.c_str()) != 1) return false;
    if (KLA_PLAY_MP3STREAM(1.0f, 0.0f) != 1) {
        KLA_END_MP3STREAM();
        return false;
    }
    const int32_t bytes = setup.record.bufferSize;
    while (klaStream.created.load() == 1) {
        while (klaStream.queued.load() < bytes && klaStream.decoding.load() == 1) usleep(1000);
        if (cost) {
            const int32_t threads = threadCount();
            if (threads > cost->mostThreads) cost->mostThreads = threads;
        }
        const double start = worstFill ? steadySeconds() : 0.0;
        klaFillBuffer(&setup.record);
        if (worstFill) {
            const double took = steadySeconds() - start;
            if (took > *worstFill) *worstFill = took;
        }
    }
    // The stream retires once the decoder has ended; the thread is joined here.
    KLA_END_MP3STREAM();
    if (cost) {
        const double process = processSeconds() - processStart;
        cost->process += process;
        cost->decoder += process - (threadSeconds() - threadStart);
    }
    return true;
}

// The engine and the benchmark's format's file, labelled; "" with the reason given to the
// state when either cannot be had.
std::string formatFile(benchmark::State& state, const Format& format) {
    state.SetLabel(format.name);
    if (!prepare()) {
        state.SkipWithError("sox or the test plug-in missing");
        return std::string();
    }
    const std::string path = formatPath(format);
    if (path.empty()) state.SkipWithError("the encoder for this format failed or is missing");
    return path;
}

void BM_StreamFormat(benchmark::State& state) {
    const Format& format = kFormats[state.range(0)];
    const std::string path = formatFile(state, format);
    if (path.empty()) return;
    // The library and the stream take turns, so that a change in the machine's load falls on
    // both alike.
    double library = 0.0;
    StreamCost cost;
    for (auto _ : state) {
        const double start = processSeconds();
        if (!format.decodeAlone(path, format.rate)) {
            state.SkipWithError("the library alone could not decode the file");
            return;
        }
        library += processSeconds() - start;
        if (!streamWholeFile(path, &cost)) {
            state.SkipWithError(KLA_GET_LOADERROR());
            return;
        }
    }
    // This thread and the decoder: with any other thread the decoder's share is unknown.
    if (cost.mostThreads > 2) {
        state.SkipWithError("another thread ran beside the decoder");
        return;
    }
    const double perAudioMs = 1e3 / (static_cast<double>(state.iterations()) * kSeconds);
    state.counters["decoder_ms_per_audio_s"] = cost.decoder * perAudioMs;
    state.counters["process_ms_per_audio_s"] = cost.process * perAudioMs;
    state.counters["library_ms_per_audio_s"] = library * perAudioMs;
    state.counters["vs_library"] = cost.decoder / library;
}
BENCHMARK(BM_StreamFormat)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMillisecond);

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
    const std::string path = formatFile(state, format);
    if (path.empty()) return;
    int32_t wave = -1;
    if (KLA_LOAD_FILE(path.c_str(), &wave) != 1) {
        state.SkipWithError(KLA_GET_LOADERROR());
        return;
    }
    double streamWorst = 0.0;
    double waveWorst = 0.0;
    for (auto _ : state) {
        if (!streamWholeFile(path, nullptr, &streamWorst)) {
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
BENCHMARK(BM_StreamWorstMix)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
