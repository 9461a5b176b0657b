// Soak: the engine plays through the ALSA plug-in (run it with KLA_ALSA_DEVICE=null) while
// four threads call the API at random for a given time. Each thread keeps its own waves and
// sounds and checks that what it holds stays valid; at the end the mixer must still have been
// running, and the heap must not have grown since the warm-up (the first minute, or a third
// of a shorter run).
//
// How memory is judged. Resident memory is a poor measure under the sanitizers: AddressSanitizer
// keeps freed blocks in a quarantine (256 MiB by default) that fills for minutes, and both
// sanitizers keep shadow memory, stack depots and per-size-class regions that only grow as new
// addresses and new call paths are touched. Under either sanitizer RSS rose while the engine's
// heap did not. So the soak measures the heap in use instead (the sanitizer's allocator
// statistics, or malloc's own in a plain build), at two quiet points: after the warm-up and at
// the end, every caller gives back all its waves (which ends every sound on them) and waits, and
// the blocks the engine retired while the mixer ran are reclaimed. What the engine then still
// holds by design is counted from its tables and taken off (heap_measure.h): the sound and wave
// table chunks, which grow with the most sounds ever playing at once (a high-water mark of the
// random workload, higher on a busy machine, where the mixer gives back finished sounds later);
// the channel buffers of free records, which records the mixer gave back keep and records the
// API gave back lose, so their number moves either way between two quiet points; and the array
// listing retired blocks, which keeps the size of the longest wait for the mixer. Each block is
// counted as the allocator counts it, not by its size: ThreadSanitizer counts a 4,608-byte
// channel buffer as 5,120 bytes, so counting sizes made every buffer kept at the end beyond
// those kept after the warm-up look like 512 bytes of leak (and a new table chunk like 2,048).
// The rest must not grow. RSS is only
// reported: even in a plain build malloc's heap keeps its high-water mark, and the peak of the
// random workload creeps up (a 200 s run: RSS 13,008 -> 13,100 KiB with the heap flat).
// At the quiet points no sound record may still be in use, and the wave table may not have
// grown past the most waves the callers hold at once. The sound table grows with the most
// sounds playing at once, a running maximum that rises slowly in longer runs, so it has no
// fixed bound; at the end every free slot of both tables must be taken again before either
// grows (a fault in the reuse of slots would otherwise grow them without end, and the heap
// check, which takes the tables off, would not see it).
// Usage: soak PLUGIN_FOLDER SECONDS
#include <atomic>
#include <math.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "sound/core/deferred_free.h"
#include "sound/core/tables.h"
#include "sound/kla.h"
#include "tests/soak/heap_measure.h"

namespace {

std::atomic<bool> stopping{false};
std::atomic<int64_t> calls{0};
std::atomic<int64_t> faults{0};
// The quiet points: the main thread raises quietWanted; each caller gives back everything it
// holds, counts itself in quietCallers and waits until quietWanted falls again.
std::atomic<bool> quietWanted{false};
std::atomic<int> quietCallers{0};

void fault(int thread, const char* what, int32_t a) {
    faults.fetch_add(1);
    fprintf(stderr, "thread %d: %s (%d)\n", thread, what, a);
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Resident memory in KiB.
long residentKiB() {
    FILE* file = fopen("/proc/self/status", "r");
    if (!file) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    fclose(file);
    return kib;
}

// Growth of the rest that is allowed for: none. Counted as the allocator counts them, the
// engine's holdings account for every byte that moves: the rest was the same to the byte at both
// quiet points in every run measured (40 runs under ThreadSanitizer, 20 of them beside two busy
// processes, and runs of the plain and AddressSanitizer builds). The retired list's array, once
// allowed for here with 16 KiB, is counted with the engine's holdings.
const long long kRestGrowthAllowed = 0;

// The mixer must still be running at the end: after the callers have stopped, a few more
// buffers must come, awaited for at most this long (they take 0.1 s). How much of the time that
// passed the mixer played is only reported. It was required to be 80 %, but that measures speed,
// not correctness: since sounds at other speeds are interpolated (by default a sinc of up to 96
// taps), the ThreadSanitizer build played 36 to 75 % of the time (5 runs, 3 of them beside two
// busy processes), and with the callers choosing the resampler at random still only 88 %. A
// mixer that stops is caught by the wait at the end.
const double kStillMixingSeconds = 20.0;
const int32_t kBuffersAwaited = 4;

// The most waves alive at once: each caller holds at most 24, and a quiet point adds a tiny one.
const int32_t kMostWaves = 4 * 24 + 1;

struct Snapshot {
    long long heap, engineHeld;
    int32_t soundTable, waveTable, liveRecords;
};

// Waits until every caller is quiet, reclaims what the engine retired while the mixer ran and
// takes the figures. The callers resume when quietWanted falls.
Snapshot quietSnapshot() {
    quietWanted.store(true);
    while (quietCallers.load() < 4) std::this_thread::yield();
    // A wave destroyed while the mixer runs is retired; each destroy frees what has become
    // safe, so destroying tiny waves empties the list once the mixer has moved on.
    while (klaRetiredCount() > 0) {
        int32_t handle = -1;
        void* data = nullptr;
        if (KLA_CREATE_WAVE(1, &handle, &data)) KLA_DESTROY_WAVE(&handle);
    }
    Snapshot s;
    s.heap = heapInUse();
    s.engineHeld = engineHeldBytes();
    s.soundTable = klaSoundCount();
    s.waveTable = klaWaveCount();
    s.liveRecords = 0;
    for (int32_t i = 0; i < s.soundTable; ++i)
        if (klaSoundAt(i)->waveStart.load()) ++s.liveRecords;
    return s;
}

// At a quiet point (every record free): takes as many waves and sounds as the tables have
// entries and checks that the tables did not grow, then gives them back. False when a table
// grew or a call failed.
bool tablesReuseTheirSlots() {
    const int32_t waveTable = klaWaveCount(), soundTable = klaSoundCount();
    std::vector<int32_t> waves;
    bool ok = true;
    for (int32_t i = 0; ok && i < waveTable; ++i) {
        int32_t handle = -1;
        void* data = nullptr;
        ok = KLA_CREATE_WAVE(64, &handle, &data) == 1;
        if (ok) waves.push_back(handle);
    }
    for (int32_t i = 0; ok && !waves.empty() && i < soundTable; ++i) {
        int32_t handle = -1;
        ok = KLA_PLAY_WAVE(waves[0], 0, 1.0f, 0.5f, 0.0f, &handle) == 1;
    }
    const int32_t wavesAfter = klaWaveCount(), soundsAfter = klaSoundCount();
    for (int32_t wave : waves) KLA_DESTROY_WAVE(&wave);
    if (!ok) fprintf(stderr, "taking the free table slots again failed\n");
    if (wavesAfter != waveTable || soundsAfter != soundTable) {
        fprintf(stderr,
                "free slots were not reused: wave table %d -> %d for %d waves, sound table %d -> "
                "%d for %d sounds\n",
                waveTable, wavesAfter, waveTable, soundTable, soundsAfter, soundTable);
        ok = false;
    }
    return ok;
}

// True once the mixer has mixed kBuffersAwaited more buffers of bufferBytes.
bool mixerStillRuns(int32_t bufferBytes) {
    const int32_t from = KLA_GET_PLAYEDBYTES();
    const double start = now();
    while (KLA_GET_PLAYEDBYTES() - from < kBuffersAwaited * bufferBytes) {
        if (now() - start > kStillMixingSeconds) return false;
        usleep(1000);
    }
    return true;
}

void endQuiet() {
    quietWanted.store(false);
    while (quietCallers.load() > 0) std::this_thread::yield();
}

struct Held {
    int32_t handle, wave;
};

void callbackTouch(void* buffer, int32_t, int32_t frames) {
    if (frames > 0) static_cast<int16_t*>(buffer)[0] ^= 1;
}

// One caller: its own waves (at most 24) and the sounds on them (at most 48).
void caller(int id) {
    std::mt19937 random(1234u + static_cast<unsigned>(id));
    auto pick = [&](int32_t n) { return n > 0 ? static_cast<int32_t>(random() % n) : 0; };
    auto any = [&]() {
        const float odd[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f, 1e-30f};
        return pick(8) == 0 ? odd[pick(8)] : (pick(2001) - 1000) / 250.0f;
    };
    std::vector<int32_t> waves;
    std::vector<Held> sounds;
    std::vector<int16_t> pitchBuffer(2 * 512);
    waves.reserve(24);
    sounds.reserve(48);
    while (!stopping.load()) {
        if (quietWanted.load()) {
            for (int32_t wave : waves)
                if (!KLA_DESTROY_WAVE(&wave)) fault(id, "KLA_DESTROY_WAVE when quiet", wave);
            waves.clear();
            sounds.clear();
            quietCallers.fetch_add(1);
            while (quietWanted.load()) std::this_thread::yield();
            quietCallers.fetch_sub(1);
            continue;
        }
        calls.fetch_add(1);
        int32_t op = pick(20);
        if (waves.empty() || (op == 0 && waves.size() < 24)) {
            int32_t frames = 1 + pick(8000);
            int32_t handle = -1;
            void* data = nullptr;
            if (!KLA_CREATE_WAVE(frames, &handle, &data)) {
                fault(id, "KLA_CREATE_WAVE failed", frames);
                continue;
            }
            int16_t* samples = static_cast<int16_t*>(data);
            int32_t count = frames * KLA_GET_PLUGCHANNELS();
            for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 613);
            waves.push_back(handle);
        } else if (op == 1 && waves.size() > 4) {
            int32_t at = pick(static_cast<int32_t>(waves.size()));
            int32_t handle = waves[at];
            if (!KLA_DESTROY_WAVE(&handle)) fault(id, "KLA_DESTROY_WAVE of a held wave", handle);
            for (size_t i = sounds.size(); i-- > 0;)
                if (sounds[i].wave == waves[at])
                    sounds.erase(sounds.begin() + static_cast<long>(i));
            waves.erase(waves.begin() + at);
        } else if (op < 6) {
            int32_t wave = waves[pick(static_cast<int32_t>(waves.size()))];
            bool keep = sounds.size() < 48 && pick(2) == 0;
            int32_t handle = -1;
            // A sound without a handle must end by itself (a few passes at a moderate speed),
            // so that the number of live sounds, and with it the tables, stay bounded.
            int32_t loops = keep ? pick(4) : 1 + pick(3);
            float speed = keep ? any() : (pick(2) ? 1.0f : -1.0f) * (0.25f + pick(16) / 4.0f);
            if (!KLA_PLAY_WAVE(wave, loops, speed, any(), any(), keep ? &handle : nullptr))
                fault(id, "KLA_PLAY_WAVE of a held wave", wave);
            else if (keep)
                sounds.push_back(Held{handle, wave});
        } else if (op < 14 && !sounds.empty()) {
            int32_t at = pick(static_cast<int32_t>(sounds.size()));
            int32_t h = sounds[at].handle;
            int32_t ok = 1;
            void *start = nullptr, *end = nullptr;
            switch (op) {
            case 6:
                ok = KLA_SET_SOUNDSPEED(h, any()) && KLA_SET_SOUNDVOLUME(h, any());
                break;
            case 7:
                ok = KLA_SET_SOUNDPAN(h, any()) && KLA_SET_SOUNDLOOPS(h, pick(5) - 1);
                break;
            case 8:
                ok = KLA_SET_SOUNDPAUSED(h, pick(2)) && KLA_SET_SOUNDMUTED(h, pick(2)) &&
                     KLA_SET_SOUNDRESAMPLER(h, pick(4) - 1);
                break;
            case 9:
                ok = KLA_PLAY_SOUND(h, pick(3));
                break;
            case 10:
                ok = KLA_GET_SOUNDPOINTERS(h, &start, nullptr, &end);
                if (ok) {
                    auto* a = static_cast<uint8_t*>(start);
                    int32_t span = static_cast<int32_t>(static_cast<uint8_t*>(end) - a);
                    ok = KLA_SET_SOUNDPOINTERS(h, a + pick(span + 64) - 32, nullptr,
                                               a + pick(span + 64) - 32);
                }
                break;
            case 11:
                ok = KLA_SET_SOUNDCALLBACK(h, callbackTouch) && KLA_ENABLE_SOUNDCALLBACK(h);
                break;
            case 12: {
                int32_t loops = -1;
                ok = KLA_GET_SOUNDLOOPS(h, &loops) && loops >= 0;
                break;
            }
            default:
                ok = KLA_DESTROY_SOUND(&h) && h == -1;
                sounds.erase(sounds.begin() + at);
            }
            if (!ok) fault(id, "a call on a held sound failed", op);
        } else if (op == 14) {
            KLA_SET_MASTERVOLUME(any());
            KLA_SET_MAXCHANNELS(pick(300));
            KLA_SET_RESAMPLER(pick(3));
        } else if (op == 15) {
            // Text results and queries, valid on every thread.
            if (strcmp(KLA_GET_PLUGNAME(), "") == 0) fault(id, "empty plug-in name", 0);
            KLA_GET_PLUGERROR();
            KLA_GET_PLUGPATH();
            if (KLA_GET_PLAYEDBYTES() < 0 && KLA_GET_PLAYEDBYTES() > -1000) fault(id, "bytes", 0);
        } else if (op == 16 && id == 0) {
            // The pitch shifter belongs to one thread at a time.
            KLA_PITCHSHIFT(pitchBuffer.data(), pitchBuffer.data(), 0.5f + pick(300) / 100.0f,
                           512 / KLA_GET_PLUGCHANNELS());
        } else if (op == 17 && id == 1) {
            KLA_SET_MASTERFILTER(pick(10), 50.0f + pick(15000), pick(25) - 12.0f,
                                 0.2f + pick(30) / 10.0f, pick(2));
        } else {
            int32_t length = 0;
            int32_t wave = waves[pick(static_cast<int32_t>(waves.size()))];
            if (!KLA_GET_WAVELENGTH(wave, &length)) fault(id, "KLA_GET_WAVELENGTH", wave);
        }
    }
    for (int32_t wave : waves)
        if (!KLA_DESTROY_WAVE(&wave)) fault(id, "KLA_DESTROY_WAVE at the end", wave);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: soak PLUGIN_FOLDER SECONDS\n");
        return 2;
    }
    double seconds = atof(argv[2]);
    KLA_SET_PLUGPATH(argv[1]);
    if (KLA_INIT(44100, 2, 3, 1024, -1) != 1) {
        fprintf(stderr, "Keine Ausgabe / no output: %s\n", KLA_GET_PLUGERROR());
        return 1;
    }
    printf("Ausgabe / output: %s, %s\n", KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE());
    int32_t bytesBefore = KLA_GET_PLAYEDBYTES();
    const double playStart = now();
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) threads.emplace_back(caller, id);
    double start = now();
    double warmUp = seconds >= 120 ? 60 : seconds / 3;
    long residentAfterWarmUp = -1;
    Snapshot afterWarmUp = {};
    bool warm = false;
    int32_t mostPlaying = 0;
    while (now() - start < seconds) {
        usleep(100000);
        int32_t playing = KLA_GET_PLAYINGSOUNDS();
        if (playing > mostPlaying) mostPlaying = playing;
        if (!warm && now() - start >= warmUp) {
            residentAfterWarmUp = residentKiB();
            afterWarmUp = quietSnapshot();
            endQuiet();
            warm = true;
        }
    }
    long residentAtEnd = residentKiB();
    int32_t played = KLA_GET_PLAYEDBYTES() - bytesBefore;
    const double playedFor = now() - playStart;
    Snapshot atEnd = quietSnapshot();
    const bool slotsReused = tablesReuseTheirSlots();
    stopping.store(true);
    endQuiet();
    for (std::thread& thread : threads) thread.join();
    const bool stillMixing = mixerStillRuns(1024 * 4);
    int32_t result = KLA_EXIT();
    long long otherAfterWarmUp = afterWarmUp.heap - afterWarmUp.engineHeld;
    long long otherAtEnd = atEnd.heap - atEnd.engineHeld;
    printf("%.0f s, %lld calls, %d buffers mixed, %lld faults, at most %d sounds playing at "
           "once\n",
           seconds, static_cast<long long>(calls.load()), played / (1024 * 4),
           static_cast<long long>(faults.load()), mostPlaying);
    printf(
        "after %.0f s / at the end: resident %ld / %ld KiB; heap in use %lld / %lld bytes, "
        "of which the engine's tables and kept channel buffers %lld / %lld, the rest %lld / "
        "%lld; sound table %d / %d, wave table %d / %d, sound records in use when quiet %d / %d\n",
        warmUp, residentAfterWarmUp, residentAtEnd, afterWarmUp.heap, atEnd.heap,
        afterWarmUp.engineHeld, atEnd.engineHeld, otherAfterWarmUp, otherAtEnd,
        afterWarmUp.soundTable, atEnd.soundTable, afterWarmUp.waveTable, atEnd.waveTable,
        afterWarmUp.liveRecords, atEnd.liveRecords);
    if (result != 1 || faults.load() != 0) return 1;
    // The device is paced by the clock; what it played against the time that passed.
    const double keptUp = played / (44100.0 * 4) / playedFor;
    printf("the mixer played %.2f s of sound in %.2f s (%.0f %%)\n", played / (44100.0 * 4),
           playedFor, 100.0 * keptUp);
    if (!stillMixing) {
        fprintf(stderr, "the mixer stopped: no %d more buffers came within %.0f s at the end\n",
                kBuffersAwaited, kStillMixingSeconds);
        return 1;
    }
    if (afterWarmUp.liveRecords != 0 || atEnd.liveRecords != 0) {
        fprintf(stderr, "sound records outlived their waves\n");
        return 1;
    }
    if (afterWarmUp.waveTable > kMostWaves || atEnd.waveTable > kMostWaves) {
        fprintf(stderr, "the wave table grew past the %d waves alive at once\n", kMostWaves);
        return 1;
    }
    if (!slotsReused) return 1;
    if (!heapJudged()) {
        printf("heap not judged: run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0\n");
    } else if (otherAtEnd > otherAfterWarmUp + kRestGrowthAllowed) {
        fprintf(stderr, "the heap grew after the warm-up by %lld bytes\n",
                otherAtEnd - otherAfterWarmUp);
        return 1;
    }
    return 0;
}
