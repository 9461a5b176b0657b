// Plays a test tone through the engine and whichever output plug-in it opens from the staged
// plug-in folder. Exit status 0 when every check of the chosen mode holds.
//
//   engine_tone <plug-in folder/> tone <frequency Hz> <seconds> [<rate> <frames> <buffers>]
//   engine_tone <plug-in folder/> lifecycle
//   engine_tone <plug-in folder/> nodevice
//   engine_tone <plug-in folder/> frozen
//   engine_tone <plug-in folder/> reconnect <frequency Hz>
//   engine_tone <plug-in folder/> music <file.mp3>
#include <dlfcn.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

#include "sound/kla.h"
#include "sound/plugin.h"
#include "tests/plugins/engine_waves.h"
#include "tests/plugins/host_support.h"
#include "tests/plugins/thread_count.h"

namespace {

// The output format of every mode; tone may ask for another rate and device buffer.
int32_t outputRate = 44100;
int32_t outputFrames = 2048;
int32_t outputBuffers = 3;

int32_t initEngine() {
    int32_t result = KLA_INIT(outputRate, 2, outputBuffers, outputFrames, -1);
    if (result != 1) {
        fprintf(stderr, "KLA_INIT failed: \"%s\"\n", KLA_GET_PLUGERROR());
        return 0;
    }
    printf("plug=\"%s\" device=\"%s\" rate=%d channels=%d frames=%d buffers=%d\n",
           KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(), KLA_GET_PLUGRATE(), KLA_GET_PLUGCHANNELS(),
           KLA_GET_PLUGFRAMES(), KLA_GET_PLUGBUFFERS());
    check(KLA_GET_PLUGRUNNING() == 1, "the plug-in runs after KLA_INIT");
    return 1;
}

int runTone(double frequency, double seconds) {
    if (!initEngine()) return 1;
    int32_t wave = makeSineWave(frequency, seconds);
    if (wave < 0) return 1;
    double startTime = KLA_GET_PLAYTIME();
    double begin = now();
    check(KLA_PLAY_WAVE(wave, 1, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE");
    int32_t reached = awaitPlayTime(startTime + seconds, seconds * 3.0 + 5.0);
    double elapsed = now() - begin;
    check(reached, "the engine mixed the whole tone");
    awaitPlayTime(startTime + seconds + 0.6, 5.0);
    check(KLA_GET_PLAYINGSOUNDS() == 0, "the tone has ended");
    printf("elapsed=%.3f tone=%.3f\n", elapsed, seconds);
    // The plug-in asks for at most the device buffer and one period ahead of time.
    const double aheadSeconds =
        static_cast<double>(KLA_GET_PLUGBUFFERS() + 1) * KLA_GET_PLUGFRAMES() / KLA_GET_PLUGRATE();
    check(elapsed >= seconds * 0.95 - aheadSeconds, "playback takes real time");
    check(elapsed <= seconds * 2.0 + 1.0, "playback keeps up with real time");
    KLA_EXIT();
    return failures ? 1 : 0;
}

int runLifecycle() {
    int32_t threadsBefore = countThreads();
    if (!initEngine()) return 1;
    int32_t threadsPlaying = countThreads();
    int32_t wave = makeSineWave(440.0, 1.0);
    if (wave < 0) return 1;
    check(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE endless");
    for (int cycle = 0; cycle < 4; cycle++) {
        check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.1, 5.0), "playback goes on");
        check(KLA_STOP() == 1, "KLA_STOP");
        check(KLA_GET_PLUGRUNNING() == 0, "stopped after KLA_STOP");
        int32_t played = KLA_GET_PLAYEDBYTES();
        sleepMs(80);
        check(KLA_GET_PLAYEDBYTES() == played, "nothing is mixed while stopped");
        check(KLA_START() == 1, "KLA_START");
    }
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.1, 5.0), "playback goes on after the cycles");
    // A second KLA_INIT while playing closes the device and opens it again.
    if (!initEngine()) return 1;
    check(countThreads() == threadsPlaying, "a second KLA_INIT leaves no extra thread");
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.1, 5.0), "playback goes on after KLA_INIT");
    KLA_EXIT();
    int32_t threadsAfter = countThreads();
    printf("threads before=%d playing=%d after=%d\n", threadsBefore, threadsPlaying, threadsAfter);
    check(threadsAfter == threadsBefore, "no thread left after KLA_EXIT");
    printf("lifecycle playtime=%.3f threads=%d\n", KLA_GET_PLAYTIME(), countThreads());
    return failures ? 1 : 0;
}

// Reads a plug-in's own error text; the engine keeps every plug-in it loaded in the process.
std::string plugInError(const std::string& folder, const char* name) {
    void* library = dlopen((folder + name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return "(not loaded)";
    PLUG_ERROR_FN error = reinterpret_cast<PLUG_ERROR_FN>(dlsym(library, "PLUG_ERROR"));
    std::string text = error && error() ? error() : "";
    dlclose(library);
    return text;
}

int runNoDevice(const std::string& folder) {
    int32_t threadsBefore = countThreads();
    double begin = now();
    int32_t result = KLA_INIT(44100, 2, 3, 2048, -1);
    double seconds = now() - begin;
    std::string alsaError = plugInError(folder, "libplug-alsa.so");
    printf("init=%d seconds=%.3f plugouts=%d engine error=\"%s\" alsa error=\"%s\"\n", result,
           seconds, KLA_GET_NUMOFPLUGOUTS(), KLA_GET_PLUGERROR(), alsaError.c_str());
    check(result == 0, "KLA_INIT fails without a device");
    check(KLA_GET_PLUGRUNNING() == 0, "nothing runs");
    check(KLA_GET_PLUGNAME()[0] == 0, "no plug-in is open");
    check(alsaError.find("ALSA") != std::string::npos && alsaError.size() > 10,
          "the ALSA plug-in says why it could not open");
    check(std::string(KLA_GET_PLUGERROR()) == alsaError,
          "the engine passes on the first plug-in's reason");
    check(seconds < 5.0, "KLA_INIT gives up without hanging");
    check(countThreads() == threadsBefore, "no thread left behind");
    check(KLA_EXIT() == 1, "KLA_EXIT after a failed KLA_INIT");
    return failures ? 1 : 0;
}

// What failAfter waits for.
const char* pendingCall;

void reportHang(int) {
    const char* prefix = "FAILED: did not return in time: ";
    ssize_t ignored = write(2, prefix, strlen(prefix));
    ignored = write(2, pendingCall, strlen(pendingCall));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(1);
}

// Ends the program with a failure when it is still waiting for the named call after the given
// seconds; alarm(0) calls it off.
void failAfter(const char* what, unsigned seconds) {
    pendingCall = what;
    signal(SIGALRM, reportHang);
    alarm(seconds);
}

// Times one call made while the device does not answer; it must come back within a second or
// so however the device behaves.
template <typename Call> double timed(const char* what, double limitSeconds, Call call) {
    failAfter(what, 10);
    double begin = now();
    call();
    double seconds = now() - begin;
    alarm(0);
    printf("%s took %.3f s\n", what, seconds);
    check(seconds <= limitSeconds, what);
    return seconds;
}

// Reads one line of standard input, the harness's word that it has done its part.
int32_t awaitWord(const char* word) {
    char line[64];
    if (!fgets(line, sizeof line, stdin)) return 0;
    if (strncmp(line, word, strlen(word)) != 0) {
        fprintf(stderr, "expected \"%s\", read \"%s\"\n", word, line);
        return 0;
    }
    return 1;
}

// Plays an endless tone, says "playing", and waits for a line on standard input that says the
// device has been frozen (a sound server held with SIGSTOP); then stop, start and exit must each
// return promptly. Once the harness has let the server go on ("resumed"), no thread of the
// plug-in may be left.
int runFrozen() {
    const int32_t threadsBefore = countThreads();
    if (!initEngine()) return 1;
    // Only the sound-server plug-in speaks to the server itself, with waits of its own that
    // all end; through ALSA or the OSS wrapper a call may still be waiting inside the library.
    const bool ownWaits = strcmp(KLA_GET_PLUGNAME(), "Sound server") == 0;
    int32_t wave = makeSineWave(440.0, 1.0);
    if (wave < 0) return 1;
    check(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE endless");
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.5, 5.0), "playback goes on");
    printf("playing\n");
    if (!awaitWord("frozen")) return 1;
    // Let the playback thread run into the frozen device first.
    sleepMs(300);
    timed("KLA_STOP", 1.0, [] { check(KLA_STOP() == 1, "KLA_STOP returns 1"); });
    timed("KLA_START", 1.0, [] { check(KLA_START() == 1, "KLA_START returns 1"); });
    sleepMs(300);
    // The engine itself waits half a second after closing the plug-in.
    timed("KLA_EXIT", 1.5, [] { check(KLA_EXIT() == 1, "KLA_EXIT returns 1"); });
    printf("exited with %d threads, %d before\n", countThreads(), threadsBefore);
    if (ownWaits) check(countThreads() == threadsBefore, "no thread left after KLA_EXIT");
    // A playback thread still waiting inside the device's library ends once the server
    // answers again.
    if (!awaitWord("resumed")) return 1;
    double deadline = now() + 5.0;
    while (countThreads() != threadsBefore && now() < deadline) sleepMs(10);
    printf("threads once the server answers: %d\n", countThreads());
    check(countThreads() == threadsBefore, "no thread left once the server answers");
    failAfter("the end of the program", 10);
    return failures ? 1 : 0;
}

// Reads one line of standard input into word, without its line end; 0 at the end of input.
int32_t readWord(char* word, int32_t size) {
    if (!fgets(word, size, stdin)) return 0;
    word[strcspn(word, "\n")] = 0;
    return 1;
}

// Plays an endless tone while the harness kills the sound server and starts it again, as often
// as it likes ("killed" each time), and at last kills it for good ("killed for good"). While it
// is away the engine's clock runs on and stop and start are prompt; once it is back the tone
// is heard again (the harness records it); exit during the last outage is prompt and leaves
// no thread or descriptor behind.
int runReconnect(double frequency) {
    const int32_t threadsBefore = countThreads();
    const int32_t descriptorsBefore = countDescriptors();
    if (!initEngine()) return 1;
    int32_t wave = makeSineWave(frequency, 1.0);
    if (wave < 0) return 1;
    check(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE endless");
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.5, 5.0), "playback goes on");
    printf("playing\n");
    char word[64];
    for (;;) {
        if (!readWord(word, sizeof word)) return 1;
        if (strcmp(word, "killed for good") == 0) break;
        if (strcmp(word, "killed") != 0) {
            fprintf(stderr, "expected \"killed\" or \"killed for good\", read \"%s\"\n", word);
            return 1;
        }
        double outageStart = KLA_GET_PLAYTIME();
        check(awaitPlayTime(outageStart + 0.5, 3.0),
              "the engine's clock runs while the server is away");
        check(KLA_GET_PLAYINGSOUNDS() == 1, "the tone still counts as playing");
        check(KLA_GET_PLUGRUNNING() == 1, "the plug-in still counts as running");
        timed("KLA_STOP during the outage", 1.0,
              [] { check(KLA_STOP() == 1, "KLA_STOP returns 1"); });
        check(KLA_GET_PLUGRUNNING() == 0, "stopped after KLA_STOP");
        timed("KLA_START during the outage", 1.0,
              [] { check(KLA_START() == 1, "KLA_START returns 1"); });
        check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.3, 3.0), "the clock runs after the start");
        printf("outage played %.3f s, error \"%s\"\n", KLA_GET_PLAYTIME() - outageStart,
               KLA_GET_PLUGERROR());
        printf("outage-checked\n");
    }
    check(awaitPlayTime(KLA_GET_PLAYTIME() + 0.3, 3.0), "the clock runs in the last outage");
    timed("KLA_EXIT during the outage", 1.5, [] { check(KLA_EXIT() == 1, "KLA_EXIT returns 1"); });
    // The playback thread has been joined when KLA_EXIT returns.
    int32_t threadsAfter = countThreads();
    int32_t descriptorsAfter = countDescriptors();
    printf("threads before=%d after=%d, descriptors before=%d after=%d\n", threadsBefore,
           threadsAfter, descriptorsBefore, descriptorsAfter);
    check(threadsAfter == threadsBefore, "no thread left behind");
    check(descriptorsAfter == descriptorsBefore, "no descriptor left behind");
    failAfter("the end of the program", 10);
    return failures ? 1 : 0;
}

// Plays an MP3 file in an endless loop, as the game plays its background music, until a line
// "end" arrives on standard input.
int runMusic(const char* file) {
    if (!initEngine()) return 1;
    int32_t wave = -1;
    if (KLA_LOAD_MP3FILE(file, &wave, nullptr) != 1) {
        fprintf(stderr, "cannot load %s\n", file);
        return 1;
    }
    check(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr) == 1, "KLA_PLAY_WAVE endless");
    printf("playing\n");
    awaitWord("end");
    printf("played %.3f s, error \"%s\"\n", KLA_GET_PLAYTIME(), KLA_GET_PLUGERROR());
    KLA_EXIT();
    return failures ? 1 : 0;
}

// The engine measures the processor clock on a short-lived thread at start-up; wait for it
// to end so that thread counts compare like with like.
void awaitStartUpThreads() {
    MHZ();
    // Under a sanitizer its runtime keeps a thread of its own, so do not wait long for one.
    double deadline = now() + 1.0;
    while (countThreads() > 1 && now() < deadline) sleepMs(5);
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        fprintf(stderr, "usage: engine_tone <plug-in folder/> tone <Hz> <s> [<rate> <frames> "
                        "<buffers>] | lifecycle | "
                        "nodevice | frozen | reconnect <Hz> | music <file.mp3>\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/') folder += '/';
    KLA_SET_PLUGPATH(folder.c_str());
    awaitStartUpThreads();
    const char* mode = argv[2];
    if (strcmp(mode, "tone") == 0 && argc == 8) {
        outputRate = atoi(argv[5]);
        outputFrames = atoi(argv[6]);
        outputBuffers = atoi(argv[7]);
    }
    if (strcmp(mode, "tone") == 0 && (argc == 5 || argc == 8)) {
        return runTone(atof(argv[3]), atof(argv[4]));
    }
    if (strcmp(mode, "lifecycle") == 0) return runLifecycle();
    if (strcmp(mode, "nodevice") == 0) return runNoDevice(folder);
    if (strcmp(mode, "frozen") == 0) return runFrozen();
    if (strcmp(mode, "reconnect") == 0 && argc == 4) return runReconnect(atof(argv[3]));
    if (strcmp(mode, "music") == 0 && argc == 4) return runMusic(argv[3]);
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
