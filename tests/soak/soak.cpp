// Soak: the engine plays through the ALSA plug-in (run it with KLA_ALSA_DEVICE=null) while
// four threads call the API at random for a given time. Each thread keeps its own waves and
// sounds and checks that what it holds stays valid; at the end the mixer must still have been
// running and, for runs of two minutes or more, the resident memory must not have grown since
// the first minute.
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

#include "sound/kla.h"

namespace {

std::atomic<bool> stopping{false};
std::atomic<int64_t> calls{0};
std::atomic<int64_t> faults{0};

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
    while (!stopping.load()) {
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
                ok = KLA_SET_SOUNDPAUSED(h, pick(2)) && KLA_SET_SOUNDMUTED(h, pick(2));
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
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) threads.emplace_back(caller, id);
    double start = now();
    double warmUp = seconds >= 120 ? 60 : seconds / 3;
    long residentAfterWarmUp = -1;
    int32_t mostPlaying = 0, mostPlayingInWarmUp = 0;
    while (now() - start < seconds) {
        usleep(100000);
        int32_t playing = KLA_GET_PLAYINGSOUNDS();
        if (playing > mostPlaying) mostPlaying = playing;
        if (residentAfterWarmUp < 0 && now() - start >= warmUp) {
            residentAfterWarmUp = residentKiB();
            mostPlayingInWarmUp = mostPlaying;
        }
    }
    long residentAtEnd = residentKiB();
    int32_t played = KLA_GET_PLAYEDBYTES() - bytesBefore;
    stopping.store(true);
    for (std::thread& thread : threads) thread.join();
    int32_t result = KLA_EXIT();
    printf("%.0f s, %lld calls, %d buffers mixed, resident memory %ld KiB after %.0f s, %ld KiB "
           "at the end, at most %d sounds playing at once (%d in the first %.0f s), %lld "
           "faults\n",
           seconds, static_cast<long long>(calls.load()), played / (1024 * 4), residentAfterWarmUp,
           warmUp, residentAtEnd, mostPlaying, mostPlayingInWarmUp, warmUp,
           static_cast<long long>(faults.load()));
    if (result != 1 || faults.load() != 0) return 1;
    if (played < static_cast<int32_t>(seconds * 44100 * 4 / 4)) {
        fprintf(stderr, "the mixer fell behind or stopped: %d bytes in %.0f s\n", played, seconds);
        return 1;
    }
    if (seconds >= 120 && residentAtEnd > residentAfterWarmUp) {
        fprintf(stderr, "resident memory grew after the first minute\n");
        return 1;
    }
    return 0;
}
