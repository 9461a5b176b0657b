// What loading costs beyond decoding: KLA_LOAD_MP3FILE against libmad decoding the same file
// into memory, KLA_LOAD_OGGFILE against libvorbisfile alone, a 48 kHz WAV converted to the
// 44.1 kHz device against libsoxr alone on the same samples, a 24-bit FLAC through
// KLA_LOAD_FILE against libsndfile alone, and KLA_LOAD_WAVFILE in MB/s. The inputs (three
// minutes of 44,100 Hz stereo, a minute at 48 kHz, a minute of 24-bit FLAC and a 30 MB WAV)
// are made by sox, lame and oggenc at start-up in a scratch folder, which is also the working
// folder of the loads.
#include <benchmark/benchmark.h>
#include <mad.h>
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "sound/kla.h"

namespace {

// Set by makeInputs before any benchmark runs. The paths are absolute under scratch, and main
// removes scratch at exit.
std::string scratch;
std::string mp3Path, oggPath, wavPath, wav48Path, flacPath;
// Bytes of samples in thirty.wav, header excluded; BM_WavLoad30MB multiplies it by the iterations
// to report MB/s.
int64_t wavBytes = 0;

// Mean wall and processor seconds per iteration of each measured case, for the ratios printed
// at the end (processor time is the steadier figure on a busy machine).
struct Mean {
    // Seconds per iteration. Zero until its benchmark finishes, which printRatio reads as not
    // measured.
    double wall, cpu;
};
// Static storage, so all start at zero. Each is written once, at the end of its benchmark. A
// skipped or filtered-out case leaves its Mean zero, and its ratio line is then not printed.
Mean meanMp3Load, meanMp3Libmad, meanOggLoad, meanOggVorbisfile, meanWav48Load, meanSoxrAlone,
    meanFlacLoad, meanSndfileAlone;

// Both clocks are read together, so one start gives wall and processor time over the same span.
struct Stopwatch {
    std::chrono::steady_clock::time_point wall;
    double cpu;
};

// CPU time of the whole process with all its threads, so work the library does on its own threads
// counts too.
double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

Stopwatch startWatch() {
    return {std::chrono::steady_clock::now(), processSeconds()};
}

// Divides both spans by the iteration count, or by 1 when there were none. Example: 2.4 s of wall
// time over 12 iterations gives 0.2 s.
Mean meanSince(const Stopwatch& start, int64_t iterations) {
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
    double n = iterations > 0 ? static_cast<double>(iterations) : 1.0;
    return {wall / n, (processSeconds() - start.cpu) / n};
}

// Runs a shell line with its output discarded. True only when the shell returns status 0. Callers
// single-quote the paths.
bool run(const std::string& line) {
    return system((line + " >/dev/null 2>&1").c_str()) == 0;
}

bool makeInputs() {
    // mkdtemp replaces the six X's in place with a unique name and creates the folder.
    char pattern[] = "/tmp/wf-bench-loaders-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    scratch = pattern;
    std::string music = scratch + "/music.wav";
    mp3Path = scratch + "/music.mp3";
    oggPath = scratch + "/music.ogg";
    wavPath = scratch + "/thirty.wav";
    // 180 seconds of synthesized sines at -6 dB. The music.wav made from them feeds both encoders.
    const std::string tones = " synth 180 sine 220:880 sine 330:1320 gain -6";
    if (!run("sox -n -r 44100 -c 2 -b 16 '" + music + "'" + tones)) return false;
    if (!run("lame --quiet -b 192 '" + music + "' '" + mp3Path + "'")) return false;
    if (!run("oggenc -Q -q 4 -o '" + oggPath + "' '" + music + "'")) return false;
    // 7,864,320 frames of 4 bytes: 30 MB of samples.
    if (!run("sox -n -r 44100 -c 2 -b 16 '" + wavPath + "' synth 7864320s sine 440:660")) {
        return false;
    }
    // Matches the 7,864,320 frames asked of sox above, at 4 bytes per 16-bit stereo frame. Change
    // both together.
    wavBytes = 7864320LL * 4;
    wav48Path = scratch + "/minute48.wav";
    flacPath = scratch + "/minute24.flac";
    const std::string minute = " synth 60 sine 220:880 sine 330:1320 gain -6";
    // Asks sox for a plain PCM WAV, since BM_Wav48kSoxrAlone skips a fixed 44 bytes to reach the
    // samples.
    if (!run("sox -n -r 48000 -c 2 -b 16 -t wavpcm '" + wav48Path + "'" + minute)) return false;
    // 24-bit at 44.1 kHz; sox picks FLAC from the extension.
    if (!run("sox -n -r 44100 -c 2 -b 24 '" + flacPath + "'" + minute)) return false;
    // The source WAV is no longer needed once the MP3 and OGG exist.
    remove(music.c_str());
    // The loads then run with scratch as the working folder. main leaves it before deleting it.
    return chdir(scratch.c_str()) == 0;
}

// Reads the whole file into memory. Returns an empty vector when the open fails or the read comes
// up short.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    fclose(f);
    return bytes;
}

// Shared by the MP3 and OGG loads, whose functions take a third string argument, passed as
// nullptr. The wave is destroyed each iteration so memory stays flat. A failing load skips the
// case before mean is written.
void loadWith(benchmark::State& state, int32_t (*load)(const char*, int32_t*, const char*),
              const std::string& path, Mean* mean) {
    Stopwatch start = startWatch();
    for (auto _ : state) {
        int32_t wave = -1;
        if (!load(path.c_str(), &wave, nullptr)) {
            state.SkipWithError("load failed");
            return;
        }
        KLA_DESTROY_WAVE(&wave);
    }
    *mean = meanSince(start, state.iterations());
}

void BM_Mp3Load(benchmark::State& state) {
    loadWith(state, KLA_LOAD_MP3FILE, mp3Path, &meanMp3Load);
}

// The decoders alone write into one output buffer, allocated and touched before any timing,
// so that they pay for decoding only.
std::vector<int16_t> baselineOutput;

// libmad alone: the synchronous decoder from memory into 16-bit stereo samples in memory.
struct MemoryDecode {
    // The whole MP3 plus MAD_BUFFER_GUARD zero bytes, handed to libmad in one piece.
    const std::vector<uint8_t>* file;
    // Set by the first input call, so the second call stops the decoder at the end of the data.
    bool given;
    size_t used; // samples written to baselineOutput
};

// mad_fixed_t has 28 fraction bits, so 1.0 is 0x10000000. Values at or past full scale saturate,
// and the shift by 13 leaves a 16-bit sample.
int16_t clip(mad_fixed_t x) {
    if (x > 0x0FFFFFFF) return 32767;
    if (x < -0x10000000) return -32768;
    return static_cast<int16_t>(x >> 13);
}

mad_flow memoryInput(void* user, mad_stream* stream) {
    MemoryDecode* d = static_cast<MemoryDecode*>(user);
    // libmad asks for input again once the buffer is used up; this second call ends decoding.
    if (d->given) return MAD_FLOW_STOP;
    d->given = true;
    mad_stream_buffer(stream, d->file->data(), d->file->size());
    return MAD_FLOW_CONTINUE;
}

mad_flow memoryOutput(void* user, mad_header const*, mad_pcm* pcm) {
    MemoryDecode* d = static_cast<MemoryDecode*>(user);
    // Breaks off rather than writing past baselineOutput. Its 200 seconds of room hold the
    // 180-second input.
    if (d->used + 2 * pcm->length > baselineOutput.size()) return MAD_FLOW_BREAK;
    int16_t* out = baselineOutput.data() + d->used;
    // Mono frames copy channel 0 to both sides.
    const mad_fixed_t* right = pcm->samples[pcm->channels > 1 ? 1 : 0];
    for (int i = 0; i < pcm->length; ++i) {
        out[2 * i] = clip(pcm->samples[0][i]);
        out[2 * i + 1] = clip(right[i]);
    }
    d->used += 2 * pcm->length;
    return MAD_FLOW_CONTINUE;
}

mad_flow memoryError(void*, mad_stream* stream, mad_frame*) {
    // Frames with recoverable errors are skipped. Any other error ends decoding.
    return MAD_RECOVERABLE(stream->error) ? MAD_FLOW_CONTINUE : MAD_FLOW_BREAK;
}

void BM_Mp3LibmadAlone(benchmark::State& state) {
    Stopwatch start = startWatch();
    for (auto _ : state) {
        // The file is read inside the loop, so the timed work includes reading, as the path-based
        // load also has to do.
        std::vector<uint8_t> file = readAll(mp3Path);
        // libmad needs MAD_BUFFER_GUARD zero bytes after the last frame to decode that frame.
        file.resize(file.size() + MAD_BUFFER_GUARD, 0);
        MemoryDecode d = {&file, false, 0};
        mad_decoder decoder;
        mad_decoder_init(&decoder, &d, memoryInput, nullptr, nullptr, memoryOutput, memoryError,
                         nullptr);
        // A break from memoryOutput or memoryError makes the run fail.
        if (mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC) != 0) {
            state.SkipWithError("libmad failed");
        }
        mad_decoder_finish(&decoder);
        // Keeps the written samples observable so the decode is not optimized away.
        benchmark::DoNotOptimize(baselineOutput.data());
    }
    meanMp3Libmad = meanSince(start, state.iterations());
}

void BM_OggLoad(benchmark::State& state) {
    loadWith(state, KLA_LOAD_OGGFILE, oggPath, &meanOggLoad);
}

// libvorbisfile alone: from the file into 16-bit samples in memory.
void BM_OggVorbisfileAlone(benchmark::State& state) {
    // Room in bytes. The same buffer is reused every iteration.
    char* out = reinterpret_cast<char*>(baselineOutput.data());
    long room = static_cast<long>(baselineOutput.size() * sizeof(int16_t));
    Stopwatch start = startWatch();
    for (auto _ : state) {
        OggVorbis_File vorbis;
        if (ov_fopen(oggPath.c_str(), &vorbis) != 0) {
            state.SkipWithError("ov_fopen failed");
            return;
        }
        long used = 0;
        int section = 0;
        long got;
        while (used < room) {
            // Asks for at most 64 KiB per call, and never more than the room left.
            int ask = static_cast<int>(room - used < 65536 ? room - used : 65536);
            // The arguments ask for little-endian, 16-bit, signed samples. Zero (end of stream)
            // and negative values (errors) both end the read.
            if ((got = ov_read(&vorbis, out + used, ask, 0, 2, 1, &section)) <= 0) break;
            used += got;
        }
        ov_clear(&vorbis);
        benchmark::DoNotOptimize(out);
    }
    meanOggVorbisfile = meanSince(start, state.iterations());
}

// A minute at 48 kHz on the 44.1 kHz device: read, converted by libsoxr, rounded.
void BM_Wav48kLoadConverted(benchmark::State& state) {
    Stopwatch start = startWatch();
    for (auto _ : state) {
        int32_t wave = -1;
        // KLA_LOAD_WAVFILE takes only two arguments, so this case cannot go through loadWith.
        if (!KLA_LOAD_WAVFILE(wav48Path.c_str(), &wave)) {
            state.SkipWithError("load failed");
            return;
        }
        KLA_DESTROY_WAVE(&wave);
    }
    meanWav48Load = meanSince(start, state.iterations());
}

// libsoxr alone at the same quality on the same samples, 16-bit in memory to 16-bit in memory.
void BM_Wav48kSoxrAlone(benchmark::State& state) {
    std::vector<uint8_t> file = readAll(wav48Path);
    // Treats the file as a 44-byte header followed by 4-byte stereo frames.
    size_t frames = (file.size() - 44) / 4;
    const int16_t* in = reinterpret_cast<const int16_t*>(file.data() + 44);
    // Example: 2,880,000 frames at 48 kHz give 2,646,000 at 44.1 kHz, plus one frame of room for
    // rounding.
    size_t outFrames = frames * 44100 / 48000 + 1;
    // Filled with 1 so its pages are touched before timing starts.
    std::vector<int16_t> out(outFrames * 2, 1);
    Stopwatch start = startWatch();
    for (auto _ : state) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        // Both specs are built inside the loop, so their cost is timed too.
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        size_t done = 0;
        // soxr_oneshot returns a null error string on success.
        if (soxr_oneshot(48000, 44100, 2, in, frames, nullptr, out.data(), outFrames, &done, &io,
                         &quality, nullptr)) {
            state.SkipWithError("libsoxr failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    meanSoxrAlone = meanSince(start, state.iterations());
}

void BM_Flac24Load(benchmark::State& state) {
    Stopwatch start = startWatch();
    for (auto _ : state) {
        int32_t wave = -1;
        // The general loader, which here has to handle a 24-bit FLAC.
        if (!KLA_LOAD_FILE(flacPath.c_str(), &wave)) {
            state.SkipWithError("load failed");
            return;
        }
        KLA_DESTROY_WAVE(&wave);
    }
    meanFlacLoad = meanSince(start, state.iterations());
}

// libsndfile alone: the FLAC file into 16-bit samples in memory.
void BM_Flac24SndfileAlone(benchmark::State& state) {
    Stopwatch start = startWatch();
    for (auto _ : state) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(flacPath.c_str(), SFM_READ, &info);
        if (!f) {
            state.SkipWithError("sf_open failed");
            return;
        }
        // Room in stereo frames. The whole file is read when it fits.
        sf_count_t room = static_cast<sf_count_t>(baselineOutput.size() / 2);
        // Reading 24-bit data as shorts makes libsndfile scale the samples down to 16 bits.
        sf_readf_short(f, baselineOutput.data(), info.frames < room ? info.frames : room);
        sf_close(f);
        benchmark::DoNotOptimize(baselineOutput.data());
    }
    meanSndfileAlone = meanSince(start, state.iterations());
}

void BM_WavLoad30MB(benchmark::State& state) {
    for (auto _ : state) {
        int32_t wave = -1;
        if (!KLA_LOAD_WAVFILE(wavPath.c_str(), &wave)) {
            state.SkipWithError("load failed");
            return;
        }
        KLA_DESTROY_WAVE(&wave);
    }
    // The benchmark library turns the bytes per iteration into a throughput column.
    state.SetBytesProcessed(state.iterations() * wavBytes);
}

// Each alone case registers just before its library case, and the runs follow this order.
BENCHMARK(BM_Mp3LibmadAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggVorbisfileAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wav48kSoxrAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wav48kLoadConverted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flac24SndfileAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flac24Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavLoad30MB)->Unit(benchmark::kMillisecond);

// Prints library time over decoder time. A zero figure means one side did not run, and the line is
// left out. Example: 300 ms against 200 ms prints ratio 1.50.
void printRatio(const char* what, Mean load, Mean alone) {
    if (load.wall > 0 && alone.wall > 0 && load.cpu > 0 && alone.cpu > 0) {
        printf("%-34s wall %7.1f vs %7.1f ms: ratio %.2f; cpu %7.1f vs %7.1f ms: ratio %.2f\n",
               what, load.wall * 1e3, alone.wall * 1e3, load.wall / alone.wall, load.cpu * 1e3,
               alone.cpu * 1e3, load.cpu / alone.cpu);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Removes the benchmark flags from argv first, so anything left over is unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!makeInputs()) {
        fprintf(stderr, "bench_loaders: sox, lame or oggenc could not make the inputs\n");
        return 1;
    }
    // 200 seconds of 44,100 Hz stereo, every page touched.
    baselineOutput.assign(200 * 44100 * 2, 1);
    // The test plug-in folder, set before KLA_INIT so the engine opens on it.
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    int32_t status = 0;
    // Opens at 44,100 Hz stereo with 3 buffers of 1024 frames. This rate is why the 48 kHz WAV
    // needs converting.
    if (KLA_INIT(44100, 2, 3, 1024, -1) != 1) {
        fprintf(stderr, "bench_loaders: the engine did not open on the test plug-in\n");
        status = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
        // Ratios are printed only after every benchmark has run, since each Mean is written at the
        // end of its case.
        printRatio("KLA_LOAD_MP3FILE / libmad alone", meanMp3Load, meanMp3Libmad);
        printRatio("KLA_LOAD_OGGFILE / libvorbisfile", meanOggLoad, meanOggVorbisfile);
        printRatio("48 kHz WAV converted / libsoxr", meanWav48Load, meanSoxrAlone);
        printRatio("24-bit FLAC / libsndfile alone", meanFlacLoad, meanSndfileAlone);
        // The engine closes before the scratch folder is removed.
        KLA_EXIT();
    }
    benchmark::Shutdown();
    // Runs even when the engine did not open. It leaves scratch before removing it, and keeps the
    // folder when chdir fails.
    if (chdir("/") == 0) run("rm -rf '" + scratch + "'");
    return status;
}
