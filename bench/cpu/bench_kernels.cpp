// Kernel throughput in bytes per second, each next to a baseline measured in the same run:
// memcpy for COPY, a plain SSE2 saturating-add loop for MIX16, the selected COPY for playback at
// speed 1, and the plain kernel for every other fast path. A summary prints the ratios; on a
// busy machine run it with --benchmark_repetitions=5 (the fastest repetition counts).
#include "sound/cpu/kernels.h"
#include "sound/kla.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One aligned arena for every benchmark; each buffer starts on its own 64-byte line.
uint8_t* arena(size_t slot, size_t bytes) {
    // Keyed by slot, with the allocated size and the pointer; entries outlive each benchmark, so
    // slot 5 (the wave) is shared by the copy-along-the-wave and playback benchmarks.
    static std::map<size_t, std::pair<size_t, uint8_t*>> buffers;
    auto& entry = buffers[slot];
    // Reallocates only when a larger size is asked for; a smaller request reuses the bigger buffer
    // and its existing contents.
    if (entry.first < bytes) {
        free(entry.second);
        // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128
        // and 8192 stays 8192.
        entry.second = static_cast<uint8_t*>(aligned_alloc(64, (bytes + 63) / 64 * 64));
        // The pattern depends on the slot, so a source and its destination start with different
        // bytes.
        for (size_t i = 0; i < bytes; ++i) entry.second[i] = static_cast<uint8_t>(i * 7 + slot);
        entry.first = bytes;
    }
    return entry.second;
}

// Handles nBytes / 16 vectors, so any tail under 16 bytes is left untouched. The unaligned loads
// and stores need no alignment. Each signed 16-bit lane saturates, so 30000 + 10000 gives 32767.
void sse2SaturatingAdd(void* dst, const void* a, const void* b, int32_t nBytes) {
    auto* out = static_cast<__m128i*>(dst);
    auto* x = static_cast<const __m128i*>(a);
    auto* y = static_cast<const __m128i*>(b);
    for (int32_t i = 0; i < nBytes / 16; ++i)
        _mm_storeu_si128(out + i, _mm_adds_epi16(_mm_loadu_si128(x + i), _mm_loadu_si128(y + i)));
}

using CopyFn = void (*)(void*, void*, int32_t);
using MixFn = void (*)(void*, void*, void*, int32_t);
using GainFn = void (*)(void*, void*, float, int32_t);
using PlayFn = void (*)(void*, void*, void**, void*, int32_t*, float, int32_t);

void registerCopy(const char* variant, CopyFn fn, int32_t size) {
    // Named "group/variant/size"; SummaryReporter splits at the first and last '/', so variant
    // names must not contain one.
    std::string name = std::string("COPY/") + variant + "/" + std::to_string(size);
    // The lambda captures fn and size by value because it runs long after registerCopy has
    // returned.
    benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State& state) {
        uint8_t* src = arena(0, size);
        uint8_t* dst = arena(1, size);
        for (auto _ : state) {
            fn(dst, src, size);
            // Forces the stores to count as visible, so the copy cannot be optimised away.
            benchmark::ClobberMemory();
        }
        // Each iteration counts `size` bytes, so 1000 iterations at 8192 give 8,192,000 bytes.
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

void registerMix(const char* variant, MixFn fn, int32_t size) {
    std::string name = std::string("MIX16/") + variant + "/" + std::to_string(size);
    benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State& state) {
        uint8_t* a = arena(2, size);
        uint8_t* b = arena(3, size);
        for (auto _ : state) {
            fn(a, a, b, size); // in place, as the mixer does
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

void registerGain(const char* family, const char* variant, GainFn fn, int32_t size) {
    std::string name = std::string(family) + "/" + variant + "/" + std::to_string(size);
    benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State& state) {
        uint8_t* buffer = arena(4, size);
        for (auto _ : state) {
            // Works in place at a fixed gain of 0.7; the ZERO entries reuse this path and ignore
            // both the source and the gain.
            fn(buffer, buffer, 0.7f, size);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

// Plays blocks out of a 256 KB wave that loops for ever: one boundary every 32 blocks.
constexpr int32_t kWaveBytes = 256 * 1024;

void registerPlay(const char* family, const char* variant, PlayFn fn, float speed, int32_t size) {
    std::string name = std::string(family) + "/" + variant + "/" + std::to_string(size);
    benchmark::RegisterBenchmark(name.c_str(), [fn, speed, size](benchmark::State& state) {
        uint8_t* wave = arena(5, kWaveBytes);
        uint8_t* dst = arena(6, size);
        // Forward speeds start at the wave's first byte, and a negative speed at its last 4-byte
        // frame, so backward play has the whole wave ahead of it. `position` persists across
        // iterations, so each call continues where the last one stopped.
        void* position = speed > 0 ? wave : wave + kWaveBytes - 4;
        // 1 << 30 (1,073,741,824) loops back the "loops for ever" above for any run length.
        int32_t loops = 1 << 30;
        for (auto _ : state) {
            fn(dst, wave, &position, wave + kWaveBytes, &loops, speed, size);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

// COPY over the same wave positions as the speed-1 playback: the yardstick it should reach.
void registerCopyAlongWave(int32_t size) {
    std::string name = "PLAY32/COPY along the wave/" + std::to_string(size);
    benchmark::RegisterBenchmark(name.c_str(), [size](benchmark::State& state) {
        uint8_t* wave = arena(5, kWaveBytes);
        uint8_t* dst = arena(6, size);
        int32_t offset = 0;
        for (auto _ : state) {
            COPY(dst, wave + offset, size);
            // Steps one block per iteration like playback at speed 1, and wraps to 0 when the next
            // block would pass the end: 8192-byte blocks give 32 blocks over 262,144 bytes.
            offset += size;
            if (offset + size > kWaveBytes) offset = 0;
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    });
}

// Each macro adapts a kernel with fewer parameters to PlayFn. PLAY_AT_ONE drops only the speed,
// MOVE_AT_ONE drops the speed and the destination, and MOVE_AT_SPEED drops only the destination.
#define PLAY_AT_ONE(fn)                                                                            \
    [](void* d, void* s, void** p, void* e, int32_t* l, float, int32_t n) { fn(d, s, p, e, l, n); }
#define MOVE_AT_ONE(fn)                                                                            \
    [](void*, void* s, void** p, void* e, int32_t* l, float, int32_t n) { fn(s, p, e, l, n); }
#define MOVE_AT_SPEED(fn)                                                                          \
    [](void*, void* s, void** p, void* e, int32_t* l, float v, int32_t n) { fn(s, p, e, l, v, n); }

void registerAll() {
    // COPY runs from 8 KB to 16 MB; every other kernel runs at 8 KB, plus 64 KB for MIX16.
    for (int32_t size : {8192, 65536, 1 << 20, 4 << 20, 16 << 20}) {
        registerCopy(
            "memcpy (baseline)", [](void* d, void* s, int32_t n) { memcpy(d, s, n); }, size);
        // The slot is read inside the lambda at each call, so the kernel currently selected is
        // timed.
        registerCopy(
            "selected", [](void* d, void* s, int32_t n) { klaKernelSlots.copy(d, s, n); }, size);
        registerCopy("COPY_X86", COPY_X86, size);
        registerCopy(
            "MMX registers", [](void* d, void* s, int32_t n) { klaCopyMmxBlocks(d, s, n); }, size);
        registerCopy(
            "MOVNTQ blocks", [](void* d, void* s, int32_t n) { klaCopySseStreaming(d, s, n); },
            size);
    }
    registerGain(
        "ZERO", "memset (baseline)", [](void* d, void*, float, int32_t n) { memset(d, 0, n); },
        8192);
    registerGain(
        "ZERO", "selected", [](void* d, void*, float, int32_t n) { klaKernelSlots.zero(d, n); },
        8192);
    for (int32_t size : {8192, 65536}) {
        registerMix(
            "SSE2 loop (baseline)",
            [](void* d, void* a, void* b, int32_t n) { sse2SaturatingAdd(d, a, b, n); }, size);
        registerMix(
            "selected",
            [](void* d, void* a, void* b, int32_t n) { klaKernelSlots.mix16(d, a, b, n); }, size);
        registerMix("MIX16_X86", MIX16_X86, size);
        registerMix(
            "MMX only", [](void* d, void* a, void* b, int32_t n) { klaMix16MmxOnly(d, a, b, n); },
            size);
    }
    registerGain("SCALE16", "SCALE16_X86 (baseline)", SCALE16_X86, 8192);
    registerGain(
        "SCALE16", "selected",
        [](void* d, void* s, float g, int32_t n) { klaKernelSlots.scale16(d, s, g, n); }, 8192);
    registerGain(
        "PAN16_LEFT", "PAN16_LEFT (baseline)",
        [](void* d, void* s, float g, int32_t n) { PAN16_LEFT(d, s, g, n); }, 8192);
    registerGain(
        "PAN16_LEFT", "selected",
        [](void* d, void* s, float g, int32_t n) { klaKernelSlots.pan16Left(d, s, g, n); }, 8192);

    registerCopyAlongWave(8192);
    // In PLAY32 the yardstick is "COPY along the wave", registered just above; it carries no
    // "(baseline)" mark.
    registerPlay("PLAY32", "COPYRIGHT32 selected", PLAY_AT_ONE(klaKernelSlots.copyRight32), 1.0f,
                 8192);
    registerPlay("PLAY32", "COPYRIGHT32_X86", PLAY_AT_ONE(COPYRIGHT32_X86), 1.0f, 8192);
    registerPlay("PLAY16", "COPYRIGHT16_X86 (baseline)", PLAY_AT_ONE(COPYRIGHT16_X86), 1.0f, 8192);
    registerPlay("PLAY16", "COPYRIGHT16 selected", PLAY_AT_ONE(klaKernelSlots.copyRight16), 1.0f,
                 8192);
    registerPlay("SLICE32 x1.5", "COPYSLICERIGHT32_X86 (baseline)", COPYSLICERIGHT32_X86, 1.5f,
                 8192);
    registerPlay("SLICE32 x1.5", "selected", klaKernelSlots.copySliceRight32, 1.5f, 8192);
    registerPlay("SLICELEFT32 x-1", "COPYSLICELEFT32_X86 (baseline)", COPYSLICELEFT32_X86, -1.0f,
                 8192);
    registerPlay("SLICELEFT32 x-1", "selected", klaKernelSlots.copySliceLeft32, -1.0f, 8192);
    registerPlay("SKIP32", "MOVERIGHT32_X86 (baseline)", MOVE_AT_ONE(MOVERIGHT32_X86), 1.0f, 8192);
    registerPlay("SKIP32", "selected", MOVE_AT_ONE(klaKernelSlots.moveRight32), 1.0f, 8192);
    registerPlay("SKIP32 x1.5", "MOVESLICERIGHT32_X86 (baseline)",
                 MOVE_AT_SPEED(MOVESLICERIGHT32_X86), 1.5f, 8192);
    registerPlay("SKIP32 x1.5", "selected", MOVE_AT_SPEED(klaKernelSlots.moveSliceRight32), 1.5f,
                 8192);
}

// Keeps every run's time per iteration so that the summary can set them side by side.
struct Measured {
    // `group` is family plus size, such as "MIX16 65536 bytes"; `variant` is the middle part of
    // the benchmark name.
    std::string group, variant;
    double secondsPerIteration;
    double bytesPerSecond;
};
std::vector<Measured> measured;

// Copies each plain run into `measured` before the console prints it, so printSummary can compare
// the runs after they have all finished.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Error runs and aggregate rows (mean, median and the like from repetitions) are
            // skipped; only per-repetition results are kept.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            size_t first = name.find('/');
            size_t last = name.rfind('/');
            if (first == std::string::npos || first == last) continue;
            Measured m;
            // "MIX16/selected/65536" gives group "MIX16 65536 bytes" and variant "selected".
            m.group = name.substr(0, first) + " " + name.substr(last + 1) + " bytes";
            m.variant = name.substr(first + 1, last - first - 1);
            // Processor time: other programs on the machine distort the wall clock.
            m.secondsPerIteration = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            auto found = run.counters.find("bytes_per_second");
            m.bytesPerSecond = found != run.counters.end() ? double(found->second) : 0.0;
            // With --benchmark_repetitions the fastest repetition stands: the least disturbed.
            bool seen = false;
            // A linear search by group and variant; an earlier entry is replaced only by a faster
            // one.
            for (Measured& earlier : measured) {
                if (earlier.group != m.group || earlier.variant != m.variant) continue;
                if (m.secondsPerIteration < earlier.secondsPerIteration) earlier = m;
                seen = true;
            }
            if (!seen) measured.push_back(m);
        }
        // Hands the runs on, so the usual console table still prints.
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary() {
    printf("\nSummary (throughput relative to the baseline of the same group, same run):\n");
    std::map<std::string, const Measured*> baseline;
    for (const Measured& m : measured) {
        // If a group has two baseline entries, the later one in `measured` wins.
        bool isBaseline =
            m.variant.find("(baseline)") != std::string::npos || m.variant == "COPY along the wave";
        if (isBaseline) baseline[m.group] = &m;
    }
    for (const Measured& m : measured) {
        auto found = baseline.find(m.group);
        // Groups without a baseline are skipped, and so is the baseline's own line.
        if (found == baseline.end() || found->second == &m) continue;
        // Baseline time over variant time: a 2 µs baseline against 1 µs gives 2.00x. The sizes
        // match within a group, so this equals the throughput ratio.
        double ratio = found->second->secondsPerIteration / m.secondsPerIteration;
        printf("  %-26s %-34s %8.2f GB/s  %5.2fx %s\n", m.group.c_str(), m.variant.c_str(),
               m.bytesPerSecond / 1e9, ratio, found->second->variant.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Registered before Initialize so that --benchmark_filter and the other flags apply to these
    // dynamically registered benchmarks.
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Runs after all benchmarks, once the reporter has filled `measured`.
    printSummary();
    return 0;
}
