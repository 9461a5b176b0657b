// klaplay: plays WAV, FLAC, AIFF, MP3, Ogg Vorbis and Opus files one after another through
// libkla.
#include "master_tap.h"
#include "options.h"
#include "play_file.h"
#include "plugin_folder.h"
#include "terminal.h"

#include <kla.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef KLAPLAY_VERSION
#define KLAPLAY_VERSION "unknown"
#endif

namespace {

enum { statusOk = 0, statusFileFailed = 1, statusUsage = 2, statusNoOutput = 3 };

const char kHelp[] =
    "Aufruf / usage: klaplay [OPTION]... DATEI/FILE...\n"
    "\n"
    "Spielt WAV-, FLAC-, AIFF-, MP3-, Ogg-Vorbis- und Opus-Dateien nacheinander ab.\n"
    "Plays WAV, FLAC, AIFF, MP3, Ogg Vorbis and Opus files one after another.\n"
    "\n"
    "  -l, --loops N        Durchgaenge je Datei, 0 = endlos (1)\n"
    "                       passes per file, 0 = forever (1)\n"
    "  -s, --speed X        Geschwindigkeit, negativ = rueckwaerts (1)\n"
    "                       speed, negative = backwards (1)\n"
    "      --resampler ART  step, cubic oder sinc: wie eine andere Geschwindigkeit\n"
    "                       zwischen den Abtastwerten liest (sinc)\n"
    "                       step, cubic or sinc: how another speed reads between\n"
    "                       samples (sinc)\n"
    "  -v, --volume X       Lautstaerke 0 ... 2 (1) / volume 0 ... 2 (1)\n"
    "  -p, --pan X          Balance -1 links ... 1 rechts (0) / pan -1 left ... 1 right (0)\n"
    "      --position X,Y,Z Ort im Raum, vom Hoerer aus: x rechts, y oben, z hinten;\n"
    "                       Entfernung 1 = volle Lautstaerke, 2 = halbe\n"
    "                       place in space, from the listener: x right, y up, z behind;\n"
    "                       distance 1 = full volume, 2 = half\n"
    "  -e, --eq F:DB:OKT    Equaliser-Band: Mitte in Hz, Anhebung in dB in der Mitte,\n"
    "                       Breite in Oktaven; bis zu zehnmal, z. B. --eq 1000:6:1\n"
    "                       equaliser band: centre in Hz, boost in dB at the centre,\n"
    "                       width in octaves; up to ten times, e.g. --eq 1000:6:1\n"
    "      --pitch X        Tonhoehe 0.25 ... 4 (2 = Oktave hoeher) bei gleicher Dauer\n"
    "                       pitch 0.25 ... 4 (2 = an octave up), same duration\n"
    "      --stream         als Stream abspielen statt ganz zu laden\n"
    "                       play through the stream instead of loading the whole file\n"
    "  -P, --plugins ORDNER Ordner der Ausgabe-Plug-ins / folder of the output plug-ins\n"
    "  -d, --device NAME    Ausgabegeraet: ein Name aus --list-devices, ein ALSA-Name\n"
    "                       oder ein OSS-Pfad\n"
    "                       output device: a name from --list-devices, an ALSA name\n"
    "                       or an OSS path\n"
    "      --list-devices   Ausgabegeraete auflisten / list the output devices\n"
    "  -r, --rate HZ        Abtastrate (44100) / sample rate (44100)\n"
    "  -c, --channels N     1 oder 2 Kanaele (2) / 1 or 2 channels (2)\n"
    "      --frames N       Frames je Geraetepuffer, 64 ... 65536 (2048)\n"
    "                       frames per device buffer, 64 ... 65536 (2048)\n"
    "      --buffers N      Geraetepuffer, 2 ... 32 (3) / device buffers, 2 ... 32 (3)\n"
    "  -q, --quiet          keine Fortschrittsanzeige / no progress display\n"
    "  -h, --help           diese Hilfe / this help\n"
    "  -V, --version        Version\n"
    "\n"
    "Tasten / keys:  q, Esc = Ende / quit   n = naechste Datei / next file\n"
    "                Leertaste, p = Pause / space, p = pause\n"
    "Ende / exit status: 0 alles gespielt / all played, 1 eine Datei ging nicht / a file\n"
    "failed, 2 falscher Aufruf / bad usage, 3 keine Ausgabe / no output.\n";

// A name from the library's list (it has a plug-in's prefix) is chosen through the library.
bool isListedName(const char* device) {
    static const char* const prefixes[] = {"alsa:", "oss:", "server:"};
    for (const char* prefix : prefixes)
        if (strncmp(device, prefix, strlen(prefix)) == 0) return true;
    return false;
}

bool chooseDevice(const char* device) {
    if (!device) return true;
    if (isListedName(device)) {
        if (KLA_SET_DEVICE(device)) return true;
        fprintf(stderr, "klaplay: --device %s: %s\n", device, KLA_GET_PLUGERROR());
        return false;
    }
    // Otherwise, as before the list existed: an ALSA device name or an OSS path.
    setenv("KLA_ALSA_DEVICE", device, 1);
    // A path names an OSS device; ALSA then fails to open it and the OSS plug-in is tried.
    if (device[0] == '/') setenv("KLA_OSS_DEVICE", device, 1);
    return true;
}

// One device a line: the name --device takes, then its description.
int listDevices(const char* plugins) {
    int32_t count = KLA_GET_NUMOFDEVICES();
    if (count < 1) {
        const char* reason = KLA_GET_PLUGERROR();
        fprintf(stderr, "klaplay: keine Ausgabegeraete / no output devices: %s (plug-ins: %s)\n",
                reason[0] ? reason : "?", plugins);
        return statusNoOutput;
    }
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* description = nullptr;
        if (KLA_GET_DEVICEINFO(i, &name, &description)) printf("%-40s %s\n", name, description);
    }
    return statusOk;
}

// Whether the library's playback thread runs real-time (it has fewer gaps on a busy machine).
const char* realtimeText() {
    switch (KLA_GET_PLUGREALTIME()) {
    case KLA_REALTIME_OWN:
        return "ja / yes";
    case KLA_REALTIME_RTKIT:
        return "rtkit";
    case KLA_REALTIME_NONE:
        return "nein / no";
    default:
        return "unbekannt / unknown";
    }
}

// Said at the end, when the device has long settled: the latency it last reported and its
// underruns, so that a gap heard can be told from one in the file.
void printReport() {
    double latency = KLA_GET_LATENCY();
    if (latency > 0.0) {
        printf("Latenz / latency: %.1f ms\n", latency * 1000.0);
    } else {
        printf("Latenz / latency: unbekannt / unknown\n");
    }
    int32_t underruns = KLA_GET_UNDERRUNS();
    if (underruns >= 0) {
        printf("Unterlaeufe / underruns: %d\n", underruns);
    } else {
        printf("Unterlaeufe / underruns: unbekannt / unknown\n");
    }
    fflush(stdout);
}

bool openOutput(const KlaplayOptions* o, const char* plugins) {
    KLA_SET_RESAMPLER(o->resampler);
    int32_t started = KLA_INIT(o->rate, o->channels, o->buffers, o->frames, -1);
    // Opened but not started: one more try before giving up.
    if (!started && KLA_GET_PLUGRATE() > 0) started = KLA_START();
    if (!started) {
        const char* reason = KLA_GET_PLUGERROR();
        fprintf(stderr, "klaplay: keine Tonausgabe / no sound output: %s (plug-ins: %s)\n",
                reason[0] ? reason : "?", plugins);
        return false;
    }
    printf("Ausgabe / output: %s \"%s\", %d Hz, %s, %d x %d frames, Echtzeit / real-time: %s\n",
           KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(), KLA_GET_PLUGRATE(),
           KLA_GET_PLUGCHANNELS() == 1 ? "mono" : "stereo", KLA_GET_PLUGBUFFERS(),
           KLA_GET_PLUGFRAMES(), realtimeText());
    fflush(stdout);
    return true;
}

// Each file plays at its own level (a loaded one at the volume that undoes the library's half
// scale, a stream as it is); --volume is a gain on that level, the same for every kind of file,
// so it goes on the whole output.
void setVolume(const KlaplayOptions* o) {
    KLA_SET_MASTERVOLUME(o->volume);
}

void setEqualiser(const KlaplayOptions* o) {
    // The library keeps centres between rate / 2000 and 0.45 × rate.
    float lowest = KLA_GET_PLUGRATE() / 2000.0f, highest = KLA_GET_PLUGRATE() * 0.45f;
    for (int32_t i = 0; i < o->eqCount; ++i) {
        const KlaplayEq& eq = o->eq[i];
        if (eq.centre < lowest || eq.centre > highest)
            fprintf(stderr,
                    "klaplay: --eq %g: Mitte auf %g bis %g Hz begrenzt / centre limited to %g "
                    "to %g Hz\n",
                    eq.centre, lowest, highest, lowest, highest);
        // The library's boost at the centre is twice the dB it is given.
        KLA_SET_MASTERFILTER(i, eq.centre, eq.gainDb / 2.0f, eq.octaves, 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    KlaplayOptions options;
    switch (klaplayParseOptions(argc, argv, &options)) {
    case klaplayParseHelp:
        fputs(kHelp, stdout);
        return statusOk;
    case klaplayParseVersion:
        printf("klaplay %s\n", KLAPLAY_VERSION);
        return statusOk;
    case klaplayParseError:
        return statusUsage;
    case klaplayParseRun:
        break;
    }

    char plugins[PATH_MAX + 64];
    if (!klaplayPluginFolder(options.plugins, plugins, sizeof plugins)) {
        fprintf(stderr, "klaplay: Plug-in-Ordner zu lang / plug-in folder too long\n");
        return statusUsage;
    }
    KLA_SET_PLUGPATH(plugins);
    if (options.listDevices) return listDevices(plugins);
    if (!chooseDevice(options.device)) return statusUsage;
    klaplayTerminalStart();
    if (!openOutput(&options, plugins)) {
        klaplayTerminalRestore();
        return statusNoOutput;
    }
    setVolume(&options);
    setEqualiser(&options);
    klaplayTapInstall(options.pitch);

    int status = statusOk;
    for (int32_t i = 0; i < options.fileCount && !klaplayStopSignal(); ++i) {
        KlaplayOutcome outcome = klaplayPlayFile(options.files[i], &options);
        if (outcome == klaplayOutcomeFailed) status = statusFileFailed;
        if (outcome == klaplayOutcomeQuit) break;
    }

    printReport();
    KLA_EXIT();
    klaplayTerminalRestore();
    if (int signalNumber = klaplayStopSignal()) {
        // Die of the signal, so that a calling shell or script sees it.
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
    return status;
}
