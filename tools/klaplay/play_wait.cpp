/*
 * Polls playback every 100 ms: each round checks for a stop signal, reads elapsed time and pass
 * from the library, draws progress with the tap's peak and waits for a key. klaplayPlayingStart
 * must run first, since it records the loop count and played-byte baseline progress is measured
 * from.
 */
#include "play_wait.h"

#include "master_tap.h"
#include "progress.h"
#include "terminal.h"

#include <kla.h>
#include <stdio.h>
#include <time.h>

namespace {

const int32_t kRefreshMs = 100;
const double kPlainLineSeconds = 5.0;

double clockSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Bytes to seconds: 176400 bytes at 4-byte frames and 44100 Hz is 1.0 s; 0 while the plug-in
// reports no size or rate.
double deviceSeconds(uint32_t bytes) {
    int32_t frameSize = KLA_GET_PLUGFRAMESIZE(), rate = KLA_GET_PLUGRATE();
    if (frameSize <= 0 || rate <= 0) return 0.0;
    return static_cast<double>(bytes / static_cast<uint32_t>(frameSize)) / rate;
}

// Elapsed time of the current pass and the pass number; false once the sound has ended.
bool soundProgress(const KlaplayPlaying* p, double* elapsed, int32_t* pass) {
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

// Elapsed time of the stream and the pass its decoder is in; false once it has retired
// (played to its end).
bool streamProgress(const KlaplayPlaying* p, double* elapsed, int32_t* pass) {
    float volume;
    int32_t loops = 0;
    if (!KLA_GET_STREAMVOLUME(&volume)) return false;
    if (KLA_GET_STREAMLOOPS(&loops) && loops > 0) *pass = p->firstLoops - loops + 1;
    *elapsed = deviceSeconds(static_cast<uint32_t>(KLA_GET_PLAYEDBYTES()) - p->startBytes);
    return true;
}

void show(KlaplayPlaying* p, double elapsed, int32_t pass, bool terminal, bool quiet) {
    KlaplayProgress progress = {elapsed,   p->total,  p->estimated,        pass,
                                p->passes, p->paused, klaplayTapTakePeak()};
    if (quiet) return;
    char line[512];
    if (terminal) {
        klaplayFormatProgress(&progress, klaplayTerminalColumns(), line, sizeof line);
        printf("\r%s\033[K", line);
        fflush(stdout);
    } else if (clockSeconds() - p->lastPlainLine >= kPlainLineSeconds) {
        p->lastPlainLine = clockSeconds();
        klaplayFormatProgress(&progress, 100, line, sizeof line);
        printf("%s\n", line);
        fflush(stdout);
    }
}

} // namespace

void klaplayPlayingStart(KlaplayPlaying* p, int32_t sound, int32_t passes, double total) {
    *p = KlaplayPlaying{};
    p->sound = sound;
    p->passes = passes;
    // Passes 0 means forever; the int32_t maximum then stands as the count pass numbers are
    // reckoned from.
    p->firstLoops = passes > 0 ? passes : 2147483647;
    p->total = total;
    p->startBytes = static_cast<uint32_t>(KLA_GET_PLAYEDBYTES());
    p->lastPlainLine = clockSeconds();
}

KlaplayWaitResult klaplayWaitWhilePlaying(KlaplayPlaying* p, const KlaplayOptions* o) {
    bool terminal = klaplayOutputIsTerminal();
    KlaplayWaitResult result = klaplayWaitEnded;
    for (bool waiting = true; waiting;) {
        if (klaplayStopSignal()) {
            result = klaplayWaitQuit;
            break;
        }
        double elapsed = 0.0;
        int32_t pass = 0;
        // A negative sound selects the stream, as klaplayPlayStream passes -1.
        bool playing =
            p->sound >= 0 ? soundProgress(p, &elapsed, &pass) : streamProgress(p, &elapsed, &pass);
        if (!playing) break;
        show(p, elapsed, pass, terminal, o->quiet);
        switch (klaplayWaitKey(kRefreshMs)) {
        case klaplayKeyQuit:
            result = klaplayWaitQuit;
            waiting = false;
            break;
        case klaplayKeyNext:
            result = klaplayWaitNext;
            waiting = false;
            break;
        case klaplayKeyPause:
            // The whole output pauses, so sound, stream and counters stand still together.
            p->paused = p->paused ? !KLA_START() : KLA_STOP() == 1;
            break;
        case klaplayKeyNone:
            break;
        }
    }
    // Restarts a paused output on every way out, so the next file does not begin stopped.
    if (p->paused) KLA_START();
    p->paused = 0;
    return result;
}

void klaplayDrain() {
    uint32_t start = static_cast<uint32_t>(KLA_GET_PLAYEDBYTES());
    // One buffer more than the queue holds, e.g. (3 + 1) x 8192 = 32768 bytes, so the last mixed
    // audio has passed through the device queue.
    uint32_t wanted = static_cast<uint32_t>(KLA_GET_PLUGBUFFERS() + 1) *
                      static_cast<uint32_t>(KLA_GET_PLUGBUFFERSIZE());
    // Gives up after about 3 s in 20 ms steps, or at once on a stop signal.
    for (int32_t waited = 0; waited < 3000 && !klaplayStopSignal(); waited += 20) {
        if (static_cast<uint32_t>(KLA_GET_PLAYEDBYTES()) - start >= wanted) return;
        klaplayWaitKey(20);
    }
}

void klaplayEndLine(const char* path, int32_t stopped, int32_t quiet) {
    if (klaplayOutputIsTerminal() && !quiet) printf("\r\033[K");
    printf("%s: %s\n", path, stopped ? "abgebrochen / stopped" : "Ende / end");
    fflush(stdout);
}

void klaplayFail(const char* path, const char* deutsch, const char* english) {
    fprintf(stderr, "klaplay: %s: %s / %s\n", path, deutsch, english);
}
