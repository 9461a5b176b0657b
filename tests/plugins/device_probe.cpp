// Lists, chooses and moves output devices through the engine, for devices_real.sh. Commands
// come one a line on standard input; what the program sees goes to standard output.
//
//   device_probe <plug-in folder/> list
//   device_probe <plug-in folder/> events     (then "await-rise" lines, and "end")
//   device_probe <plug-in folder/> tone <device or -> <frequency Hz>     (until "end")
//   device_probe <plug-in folder/> move <from device> <to device>        (until "end")
//   device_probe <plug-in folder/> oldstyle   (a plug-in with the six entry points only, e.g.
//                                              the test plug-in in its realtime mode)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sound/kla.h"
#include "tests/plugins/engine_waves.h"
#include "tests/plugins/host_support.h"

namespace {

// The chirp that "move" plays: its frequency tells how far into it the output is.
const double kChirpStartHz = 300.0;
const double kChirpHzPerSecond = 100.0;
const double kChirpSeconds = 12.0;
// When the output moves, in seconds of the chirp.
const double kMoveAt = 2.0;

void listDevices() {
    int32_t count = KLA_GET_NUMOFDEVICES();
    printf("devices %d\n", count);
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* description = nullptr;
        check(KLA_GET_DEVICEINFO(i, &name, &description) == 1, "KLA_GET_DEVICEINFO in the list");
        printf("device %s\t%s\n", name, description);
    }
    const char* name = nullptr;
    check(KLA_GET_DEVICEINFO(count, &name, nullptr) == 0 && name && !name[0],
          "an index past the list reads as nothing");
    fflush(stdout);
}

// Reads the next command; false at the end of the input.
bool nextCommand(char* line, size_t size) {
    if (!fgets(line, static_cast<int>(size), stdin)) return false;
    line[strcspn(line, "\n")] = 0;
    return true;
}

int runEvents() {
    listDevices();
    int32_t seen = KLA_GET_DEVICESTATE();
    printf("state %d\n", seen);
    fflush(stdout);
    char line[64];
    while (nextCommand(line, sizeof line) && strcmp(line, "end") != 0) {
        if (strcmp(line, "await-rise") != 0) continue;
        // Polled as a program would, a few times a second; the server's word takes
        // milliseconds.
        double deadline = now() + 10.0;
        int32_t state = KLA_GET_DEVICESTATE();
        while (state == seen && now() < deadline) {
            sleepMs(20);
            state = KLA_GET_DEVICESTATE();
        }
        check(state > seen, "the device state counter rises");
        printf("rose %d\n", state);
        seen = state;
        listDevices();
    }
    return failures ? 1 : 0;
}

int32_t openOn(const char* device) {
    if (strcmp(device, "-") != 0 && KLA_SET_DEVICE(device) != 1) {
        fprintf(stderr, "KLA_SET_DEVICE(%s) failed: %s\n", device, KLA_GET_PLUGERROR());
        return 0;
    }
    if (KLA_INIT(44100, 2, 3, 2048, -1) != 1) {
        fprintf(stderr, "KLA_INIT failed: %s\n", KLA_GET_PLUGERROR());
        return 0;
    }
    printf("plug=\"%s\" device=\"%s\" buffer=%.4f\n", KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(),
           static_cast<double>(KLA_GET_PLUGFRAMES()) * KLA_GET_PLUGBUFFERS() / KLA_GET_PLUGRATE());
    return 1;
}

double chirpPhase(double t) {
    return 2.0 * M_PI * (kChirpStartHz * t + kChirpHzPerSecond * t * t / 2.0);
}

void awaitEnd() {
    char line[64];
    while (nextCommand(line, sizeof line) && strcmp(line, "end") != 0) {
    }
}

int runTone(const char* device, double frequency) {
    if (!openOn(device)) return 1;
    // A whole number of periods in one second, so that the endless loop has no seam.
    int32_t wave = makeSineWave(frequency, 1.0);
    check(wave >= 0 && KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "the tone plays");
    printf("playing\n");
    fflush(stdout);
    awaitEnd();
    KLA_EXIT();
    return failures ? 1 : 0;
}

int runMove(const char* from, const char* to) {
    if (!openOn(from)) return 1;
    int32_t wave = makeWave(kChirpSeconds, chirpPhase);
    double start = KLA_GET_PLAYTIME();
    check(wave >= 0 && KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr) == 1, "the chirp plays");
    printf("playing\n");
    fflush(stdout);
    double deadline = now() + 20.0;
    while (KLA_GET_PLAYTIME() - start < kMoveAt && now() < deadline) sleepMs(1);
    int32_t state = KLA_GET_DEVICESTATE();
    double before = KLA_GET_PLAYTIME() - start;
    double begin = now();
    int32_t moved = KLA_SET_DEVICE(to);
    double seconds = now() - begin;
    check(moved == 1, "KLA_SET_DEVICE moves the output");
    if (moved != 1) fprintf(stderr, "the move failed: %s\n", KLA_GET_PLUGERROR());
    double after = KLA_GET_PLAYTIME() - start;
    // Where the chirp was when the output moved: what the new device must go on from.
    printf("moved at=%.4f hz=%.1f call=%.4f plug=\"%s\" device=\"%s\" buffer=%.4f\n", before,
           kChirpStartHz + kChirpHzPerSecond * before, seconds, KLA_GET_PLUGNAME(),
           KLA_GET_PLUGDEVICE(),
           static_cast<double>(KLA_GET_PLUGFRAMES()) * KLA_GET_PLUGBUFFERS() / KLA_GET_PLUGRATE());
    check(after >= before, "the counters go on over the move");
    check(KLA_GET_PLUGRUNNING() == 1, "the output runs after the move");
    check(KLA_GET_DEVICESTATE() > state, "a move counts as a device event");
    while (KLA_GET_PLAYTIME() - start < kMoveAt + 1.0 && now() < deadline) sleepMs(1);
    check(KLA_GET_PLAYINGSOUNDS() == 1, "the chirp is still playing");
    // A device that does not exist: the output stays where it is.
    check(KLA_SET_DEVICE("server:no-such-sink") == 0, "a missing sink is refused");
    printf("refused \"%s\" running=%d device=\"%s\"\n", KLA_GET_PLUGERROR(), KLA_GET_PLUGRUNNING(),
           KLA_GET_PLUGDEVICE());
    check(KLA_GET_PLUGRUNNING() == 1, "the output runs on after a refused move");
    check(KLA_SET_DEVICE("nonsense") == 0, "a name without a prefix is refused");
    fflush(stdout);
    awaitEnd();
    KLA_EXIT();
    return failures ? 1 : 0;
}

// A plug-in without the optional entry points is listed with its default device, opens that
// and plays, and refuses any other device of its own with a reason.
int runOldStyle() {
    listDevices();
    const char* name = nullptr;
    check(KLA_GET_NUMOFDEVICES() == 1 && KLA_GET_DEVICEINFO(0, &name, nullptr) == 1 &&
              strcmp(name, "alsa:default") == 0,
          "the plug-in is listed with its default device only");
    check(KLA_SET_DEVICE("alsa:hw:0") == 1, "a device is chosen before KLA_INIT");
    check(KLA_INIT(44100, 2, 3, 1024, -1) == 0, "KLA_INIT does not open another device");
    printf("refused \"%s\"\n", KLA_GET_PLUGERROR());
    check(strstr(KLA_GET_PLUGERROR(), "offers only its default device") != nullptr,
          "KLA_GET_PLUGERROR says why");
    check(KLA_SET_DEVICE("alsa:default") == 1 && KLA_INIT(44100, 2, 3, 1024, -1) == 1,
          "KLA_INIT opens its default device");
    check(KLA_SET_DEVICE(nullptr) == 1, "the default is chosen again while playing");
    double deadline = now() + 10.0;
    while (KLA_GET_PLAYTIME() < 0.3 && now() < deadline) sleepMs(5);
    printf("plug=\"%s\" device=\"%s\" playtime=%.3f state=%d lost=%d\n", KLA_GET_PLUGNAME(),
           KLA_GET_PLUGDEVICE(), KLA_GET_PLAYTIME(), KLA_GET_DEVICESTATE(), KLA_GET_DEVICELOST());
    check(KLA_GET_PLAYTIME() >= 0.3, "it plays");
    check(KLA_GET_DEVICELOST() == 0, "a plug-in that cannot tell is never lost");
    KLA_EXIT();
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: device_probe <plug-in folder/> list|events|tone|move ...\n");
        return 2;
    }
    KLA_SET_PLUGPATH(argv[1]);
    const char* mode = argv[2];
    int status = 2;
    if (strcmp(mode, "list") == 0) {
        listDevices();
        status = failures ? 1 : 0;
    } else if (strcmp(mode, "events") == 0) {
        status = runEvents();
    } else if (strcmp(mode, "tone") == 0 && argc == 5) {
        status = runTone(argv[3], atof(argv[4]));
    } else if (strcmp(mode, "oldstyle") == 0) {
        status = runOldStyle();
    } else if (strcmp(mode, "move") == 0 && argc == 5) {
        status = runMove(argv[3], argv[4]);
    }
    printf("exit %d\n", status);
    return status;
}
