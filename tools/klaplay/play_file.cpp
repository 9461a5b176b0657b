#include "play_file.h"

#include "decode_folder.h"
#include "file_probe.h"
#include "master_tap.h"
#include "progress.h"
#include "terminal.h"

#include <atomic>
#include <errno.h>
#include <kla.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

const int32_t kRefreshMs = 100;
const double kPlainLineSeconds = 5.0;

// What the wait loop needs to know about the thing that plays.
struct Playing {
    const char* path;
    int32_t sound;      // -1 for the stream
    int32_t passes;     // 0 = forever
    int32_t firstLoops; // loop count at the start (2147483647 when forever)
    double total;       // seconds of one pass
    int32_t estimated;
    uint32_t startBytes; // played-byte counter at the start (stream)
    int32_t paused;
    double lastPlainLine; // wall-clock seconds of the last plain progress line
};

// Stream buffers mixed, counted on the playback thread: a stream that ends without one held
// nothing playable.
std::atomic<int32_t> streamBuffers{0};

void countStreamBuffer(void*, int32_t, int32_t) {
    streamBuffers.fetch_add(1, std::memory_order_relaxed);
}

void fail(const char* path, const char* deutsch, const char* english) {
    fprintf(stderr, "klaplay: %s: %s / %s\n", path, deutsch, english);
}

double wallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double deviceSeconds(uint32_t bytes) {
    int32_t frameSize = KLA_GET_PLUGFRAMESIZE(), rate = KLA_GET_PLUGRATE();
    if (frameSize <= 0 || rate <= 0) return 0.0;
    return static_cast<double>(bytes / static_cast<uint32_t>(frameSize)) / rate;
}

// Elapsed time of the current pass and the pass number; false once the sound has ended.
bool soundProgress(const Playing* p, double* elapsed, int32_t* pass) {
    int32_t loops = 0;
    if (!KLA_GET_SOUNDLOOPS(p->sound, &loops) || loops == 0) return false;
    *pass = p->firstLoops - loops + 1;
    void *start = nullptr, *position = nullptr, *end = nullptr;
    float speed = 1.0f;
    KLA_GET_SOUNDPOINTERS(p->sound, &start, &position, &end);
    KLA_GET_SOUNDSPEED(p->sound, &speed);
    int64_t bytes = speed < 0.0f ? static_cast<char*>(end) - static_cast<char*>(position)
                                 : static_cast<char*>(position) - static_cast<char*>(start);
    *elapsed = deviceSeconds(static_cast<uint32_t>(bytes < 0 ? 0 : bytes));
    return true;
}

bool streamProgress(Playing* p, double* elapsed) {
    float volume;
    if (!KLA_GET_STREAMVOLUME(&volume)) return false; // retired: played to its end
    *elapsed = deviceSeconds(static_cast<uint32_t>(KLA_GET_PLAYEDBYTES()) - p->startBytes);
    return true;
}

void show(Playing* p, double elapsed, int32_t pass, bool terminal, bool quiet) {
    KlaplayProgress progress = {elapsed,   p->total,  p->estimated,        pass,
                                p->passes, p->paused, klaplayTapTakePeak()};
    if (quiet) return;
    char line[512];
    if (terminal) {
        klaplayFormatProgress(&progress, klaplayTerminalColumns(), line, sizeof line);
        printf("\r%s\033[K", line);
        fflush(stdout);
    } else if (wallSeconds() - p->lastPlainLine >= kPlainLineSeconds) {
        p->lastPlainLine = wallSeconds();
        klaplayFormatProgress(&progress, 100, line, sizeof line);
        printf("%s\n", line);
        fflush(stdout);
    }
}

// Waits while the sound or stream plays. Returns the outcome when it ended or was stopped.
KlaplayOutcome waitWhilePlaying(Playing* p, const KlaplayOptions* o) {
    bool terminal = klaplayOutputIsTerminal();
    for (;;) {
        if (klaplayStopSignal()) return klaplayOutcomeQuit;
        double elapsed = 0.0;
        int32_t pass = 0;
        bool playing =
            p->sound >= 0 ? soundProgress(p, &elapsed, &pass) : streamProgress(p, &elapsed);
        if (!playing) return klaplayOutcomePlayed;
        show(p, elapsed, p->sound >= 0 ? pass : 0, terminal, o->quiet);
        switch (klaplayWaitKey(kRefreshMs)) {
        case klaplayKeyQuit:
            return klaplayOutcomeQuit;
        case klaplayKeyNext:
            return klaplayOutcomePlayed;
        case klaplayKeyPause:
            // The whole output pauses, so sound, stream and counters stand still together.
            p->paused = p->paused ? !KLA_START() : KLA_STOP() == 1;
            break;
        case klaplayKeyNone:
            break;
        }
    }
}

// Lets the device play out what was mixed last: a few buffers, a few seconds at most.
void drain() {
    uint32_t start = static_cast<uint32_t>(KLA_GET_PLAYEDBYTES());
    uint32_t wanted = static_cast<uint32_t>(KLA_GET_PLUGBUFFERS() + 1) *
                      static_cast<uint32_t>(KLA_GET_PLUGBUFFERSIZE());
    for (int32_t waited = 0; waited < 3000 && !klaplayStopSignal(); waited += 20) {
        if (static_cast<uint32_t>(KLA_GET_PLAYEDBYTES()) - start >= wanted) return;
        klaplayWaitKey(20);
    }
}

void endLine(const char* path, KlaplayOutcome outcome, bool quiet) {
    if (klaplayOutputIsTerminal() && !quiet) printf("\r\033[K");
    if (outcome == klaplayOutcomePlayed) printf("%s: Ende / end\n", path);
    if (outcome == klaplayOutcomeQuit) printf("%s: abgebrochen / stopped\n", path);
    fflush(stdout);
}

int32_t loadWave(const char* path, KlaplayFileKind kind, int32_t* wave) {
    switch (kind) {
    case klaplayKindWav:
        return KLA_LOAD_WAVFILE(path, wave);
    case klaplayKindMp3:
        return KLA_LOAD_MP3FILE(path, wave, klaplayDecodeFileName());
    case klaplayKindOgg:
        return KLA_LOAD_OGGFILE(path, wave, klaplayDecodeFileName());
    default:
        return 0;
    }
}

// Starts a sound on the wave with the options. Played backwards it starts at the wave's last
// frame (a sound starts at the first one, which would end a backward pass at once); it stays
// paused until its position is set, so that the playback thread never sees it in between.
int32_t startSound(int32_t wave, const KlaplayOptions* o, int32_t* sound) {
    if (!KLA_CREATE_SOUND(wave, sound)) return 0;
    KLA_SET_SOUNDSPEED(*sound, o->speed);
    KLA_SET_SOUNDVOLUME(*sound, o->volume);
    KLA_SET_SOUNDPAN(*sound, o->pan);
    KLA_SET_SOUNDPAUSED(*sound, 1);
    KLA_PLAY_SOUND(*sound, o->loops);
    if (o->speed < 0.0f) {
        void* end = nullptr;
        KLA_GET_SOUNDPOINTERS(*sound, nullptr, nullptr, &end);
        KLA_SET_SOUNDPOINTERS(*sound, nullptr, static_cast<char*>(end) - KLA_GET_PLUGFRAMESIZE(),
                              nullptr);
    }
    KLA_SET_SOUNDPAUSED(*sound, 0);
    return 1;
}

KlaplayOutcome playWave(const char* path, const KlaplayProbe* probe, const KlaplayOptions* o) {
    int32_t wave = -1;
    if (!loadWave(path, probe->kind, &wave)) {
        fail(path, "kann nicht geladen werden (beschaedigt oder nicht unterstuetzt)",
             "cannot be loaded (damaged or not supported)");
        return klaplayOutcomeFailed;
    }
    if (klaplayStopSignal()) {
        KLA_DESTROY_WAVE(&wave);
        return klaplayOutcomeQuit;
    }
    int32_t milliseconds = 0;
    KLA_GET_WAVELENGTH(wave, &milliseconds);
    char length[32];
    klaplayFormatTime(milliseconds / 1000.0, length, sizeof length);
    printf("%s: %s, %s\n", path, probe->description, length);
    fflush(stdout);

    Playing p = {};
    p.path = path;
    p.passes = o->loops;
    p.firstLoops = o->loops > 0 ? o->loops : 2147483647;
    p.total = milliseconds / 1000.0;
    p.lastPlainLine = wallSeconds();
    if (!startSound(wave, o, &p.sound)) {
        fail(path, "kann nicht abgespielt werden", "cannot be played");
        KLA_DESTROY_WAVE(&wave);
        return klaplayOutcomeFailed;
    }
    KlaplayOutcome outcome = waitWhilePlaying(&p, o);
    if (p.paused) KLA_START();
    int32_t loops = 0;
    if (outcome == klaplayOutcomePlayed && KLA_GET_SOUNDLOOPS(p.sound, &loops) && loops == 0)
        drain();
    KLA_DESTROY_SOUND(&p.sound);
    KLA_DESTROY_WAVE(&wave);
    endLine(path, outcome, o->quiet);
    return outcome;
}

KlaplayOutcome playStream(const char* path, const KlaplayProbe* probe, const KlaplayOptions* o) {
    if (o->speed != 1.0f)
        fprintf(stderr, "klaplay: --speed gilt nicht fuer --stream / does not apply to --stream\n");
    char length[32];
    klaplayFormatTime(probe->estimatedSeconds > 0.0 ? probe->estimatedSeconds : -1.0, length,
                      sizeof length);
    printf("%s: %s, Stream, ~%s\n", path, probe->description, length);
    fflush(stdout);
    for (int32_t pass = 1; o->loops == 0 || pass <= o->loops; ++pass) {
        if (!KLA_CREATE_MP3STREAM(path)) {
            fail(path, "kann nicht als Stream geoeffnet werden", "cannot be opened as a stream");
            return klaplayOutcomeFailed;
        }
        streamBuffers.store(0);
        KLA_SET_STREAMCALLBACK(countStreamBuffer);
        KLA_ENABLE_STREAMCALLBACK();
        Playing p = {};
        p.path = path;
        p.sound = -1;
        p.passes = o->loops;
        p.total = probe->estimatedSeconds;
        p.estimated = 1;
        p.lastPlainLine = wallSeconds();
        p.startBytes = static_cast<uint32_t>(KLA_GET_PLAYEDBYTES());
        if (!KLA_PLAY_MP3STREAM(o->volume, o->pan)) {
            KLA_END_MP3STREAM();
            fail(path, "kann nicht abgespielt werden", "cannot be played");
            return klaplayOutcomeFailed;
        }
        KlaplayOutcome outcome = waitWhilePlaying(&p, o);
        if (p.paused) KLA_START();
        KLA_END_MP3STREAM();
        if (outcome == klaplayOutcomePlayed && streamBuffers.load() == 0) {
            fail(path, "enthaelt nichts Abspielbares", "holds nothing playable");
            return klaplayOutcomeFailed;
        }
        if (outcome != klaplayOutcomePlayed) {
            endLine(path, outcome, o->quiet);
            return outcome;
        }
    }
    drain();
    endLine(path, klaplayOutcomePlayed, o->quiet);
    return klaplayOutcomePlayed;
}

} // namespace

KlaplayOutcome klaplayPlayFile(const char* path, const KlaplayOptions* o) {
    KlaplayProbe probe;
    if (!klaplayProbeFile(path, &probe)) {
        int reason = errno;
        if (reason == ENOENT)
            fail(path, "Datei nicht gefunden", "file not found");
        else if (reason == EISDIR)
            fail(path, "ist ein Ordner", "is a folder");
        else if (reason == EINVAL)
            fail(path, "ist keine gewoehnliche Datei", "is not a regular file");
        else
            fprintf(stderr, "klaplay: %s: kann nicht gelesen werden / cannot be read (%s)\n", path,
                    strerror(reason));
        return klaplayOutcomeFailed;
    }
    if (probe.kind == klaplayKindUnknown) {
        fail(path, "unbekanntes Format (WAV, MP3 oder Ogg Vorbis erwartet)",
             "unknown format (expected WAV, MP3 or Ogg Vorbis)");
        return klaplayOutcomeFailed;
    }
    if (o->stream && probe.kind == klaplayKindMp3) return playStream(path, &probe, o);
    return playWave(path, &probe, o);
}
