// Plays a tone through the engine with the buffers asked for and prints what the engine reports
// of the device: the format it took, the latency (KLA_GET_LATENCY) and the underruns
// (KLA_GET_UNDERRUNS) before and after stalls of the mixer. The harness compares the figures
// with what the sound server says of the same stream.
//
//   engine_report <plug-in folder/> <frames> <buffers> <stalls> [<stall ms>]
//
// Each stall holds the mixing thread, inside the master callback, for the given time or else
// four times the device's buffer (at least 0.2 s), so the device runs dry once per stall.
// Prints:
//   plug="..." device="..." rate=R frames=F buffers=B asked=FxB
//   latency=<seconds> buffer=<seconds of the device buffer>   (a few times while playing)
//   underruns before=U0 after=U1 stalls=N
//   stall <n> at=<seconds of the playing time, when the stall began> held=<seconds>
//   underruns at the end=U2
// and waits for a line on standard input before it exits (the harness reads the server's view
// meanwhile), unless standard input is at its end.
#include <atomic>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sound/kla.h"
#include "tests/plugins/engine_waves.h"
#include "tests/plugins/host_support.h"

namespace {

std::atomic<int32_t> stallMs{0}; // set by main, taken by the callback
std::atomic<int32_t> stallsDone{0};
std::atomic<double> stallAt{0.0};

void stallingCallback(void*, int32_t, int32_t) {
    int32_t ms = stallMs.exchange(0);
    if (ms <= 0) return;
    stallAt.store(KLA_GET_PLAYTIME());
    sleepMs(ms);
    stallsDone.fetch_add(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr,
                "usage: engine_report <plug-in folder/> <frames> <buffers> <stalls> [<ms>]\n");
        return 2;
    }
    KLA_SET_PLUGPATH(argv[1]);
    const int32_t frames = atoi(argv[2]);
    const int32_t buffers = atoi(argv[3]);
    const int32_t stalls = atoi(argv[4]);
    check(KLA_GET_UNDERRUNS() == -1, "no underrun count before KLA_INIT");
    check(KLA_GET_LATENCY() == 0.0, "no latency before KLA_INIT");
    if (KLA_INIT(44100, 2, buffers, frames, -1) != 1) {
        fprintf(stderr, "KLA_INIT failed: \"%s\"\n", KLA_GET_PLUGERROR());
        return 1;
    }
    const double bufferSeconds =
        static_cast<double>(KLA_GET_PLUGFRAMES()) * KLA_GET_PLUGBUFFERS() / KLA_GET_PLUGRATE();
    printf("plug=\"%s\" device=\"%s\" rate=%d frames=%d buffers=%d asked=%dx%d\n",
           KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(), KLA_GET_PLUGRATE(), KLA_GET_PLUGFRAMES(),
           KLA_GET_PLUGBUFFERS(), frames, buffers);
    KLA_SET_MASTERCALLBACK(stallingCallback);
    KLA_ENABLE_MASTERCALLBACK();
    int32_t wave = makeSineWave(1000.0, 1.0);
    check(wave >= 0, "KLA_CREATE_WAVE");
    if (wave < 0) return 1;
    check(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE endless");
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 1.0, 10.0), "playback goes on");
    for (int32_t i = 0; i < 5; ++i) {
        printf("latency=%.4f buffer=%.4f\n", KLA_GET_LATENCY(), bufferSeconds);
        awaitPlayTime(KLA_GET_PLAYTIME() + 0.1, 5.0);
    }
    fflush(stdout);
    const int32_t before = KLA_GET_UNDERRUNS();
    int32_t holdMs = static_cast<int32_t>(ceil(bufferSeconds * 4000.0));
    if (holdMs < 200) holdMs = 200;
    if (argc == 6) holdMs = atoi(argv[5]);
    for (int32_t n = 1; n <= stalls; ++n) {
        stallMs.store(holdMs);
        double deadline = now() + 10.0;
        while (stallsDone.load() < n && now() < deadline) sleepMs(1);
        check(stallsDone.load() == n, "the mixer stalled");
        printf("stall %d at=%.4f held=%.3f underruns=%d\n", n, stallAt.load(), holdMs / 1000.0,
               KLA_GET_UNDERRUNS());
        // The device has its cushion again and has played on for a while.
        check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.8, 10.0), "playback goes on after a stall");
    }
    const int32_t after = KLA_GET_UNDERRUNS();
    printf("underruns before=%d after=%d stalls=%d\n", before, after, stalls);
    fflush(stdout);
    // The harness asks the server for its view of the stream between these two lines.
    printf("latency=%.4f buffer=%.4f\n", KLA_GET_LATENCY(), bufferSeconds);
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin)) line[0] = 0;
    printf("latency=%.4f buffer=%.4f\n", KLA_GET_LATENCY(), bufferSeconds);
    printf("underruns at the end=%d\n", KLA_GET_UNDERRUNS());
    KLA_EXIT();
    check(KLA_GET_UNDERRUNS() == -1, "no underrun count after KLA_EXIT");
    return failures ? 1 : 0;
}
