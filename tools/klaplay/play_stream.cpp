// A file played through the library's stream, which loops it for --loops.
#include "play_parts.h"

#include "play_wait.h"
#include "progress.h"

#include <atomic>
#include <kla.h>
#include <stdio.h>

namespace {

// Stream buffers mixed, counted on the playback thread: a stream that ends without one held
// nothing playable.
std::atomic<int32_t> streamBuffers{0};

void countStreamBuffer(void*, int32_t, int32_t) {
    streamBuffers.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

KlaplayOutcome klaplayPlayStream(const char* path, const KlaplayProbe* probe,
                                 const KlaplayOptions* o) {
    if (o->speed != 1.0f)
        fprintf(stderr, "klaplay: --speed gilt nicht fuer --stream / does not apply to --stream\n");
    if (o->positioned)
        fprintf(stderr,
                "klaplay: --position gilt nicht fuer --stream / does not apply to --stream\n");
    char length[32];
    klaplayFormatTime(probe->estimatedSeconds > 0.0 ? probe->estimatedSeconds : -1.0, length,
                      sizeof length);
    printf("%s: %s, Stream, %s%s\n", path, probe->description, probe->lengthExact ? "" : "~",
           length);
    fflush(stdout);
    // One stream for all passes: the library loops it without a seam.
    if (!KLA_CREATE_STREAM(path)) {
        fprintf(stderr,
                "klaplay: %s: kann nicht als Stream geoeffnet werden / cannot be opened as a "
                "stream: %s\n",
                path, KLA_GET_LOADERROR());
        return klaplayOutcomeFailed;
    }
    streamBuffers.store(0);
    KLA_SET_STREAMCALLBACK(countStreamBuffer);
    KLA_ENABLE_STREAMCALLBACK();
    KLA_SET_STREAMLOOPS(o->loops > 0 ? o->loops : -1);
    // A stream plays at full scale, the file's own level; the listener's --volume is the
    // master volume (see klaplay_main.cpp).
    if (!KLA_PLAY_STREAM(1.0f, o->pan)) {
        KLA_END_STREAM();
        klaplayFail(path, "kann nicht abgespielt werden", "cannot be played");
        return klaplayOutcomeFailed;
    }
    KlaplayPlaying playing;
    klaplayPlayingStart(&playing, -1, o->loops, probe->estimatedSeconds);
    playing.estimated = !probe->lengthExact;
    const KlaplayWaitResult result = klaplayWaitWhilePlaying(&playing, o);
    KLA_END_STREAM();
    if (result == klaplayWaitEnded && streamBuffers.load() == 0) {
        klaplayFail(path, "enthaelt nichts Abspielbares", "holds nothing playable");
        return klaplayOutcomeFailed;
    }
    if (result == klaplayWaitEnded) klaplayDrain();
    klaplayEndLine(path, result == klaplayWaitQuit, o->quiet);
    return result == klaplayWaitQuit ? klaplayOutcomeQuit : klaplayOutcomePlayed;
}
