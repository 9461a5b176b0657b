/*
 * Turns argv into KlaplayOptions: defaults are set first, then getopt_long walks the options and
 * each value is checked against its range by the parse helpers. The first bad value prints a
 * two-language message and returns klaplayParseError, while help and version return at once. What
 * follows the options becomes the file list, which must not be empty unless --list-devices is
 * given.
 */
#include "options.h"

#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Only a whole string that strtod reads as a finite number passes, so "1.5x", "" and "inf" fail;
// value is written only on success.
bool parseFloat(const char* text, float* value) {
    char* end = nullptr;
    double parsed = strtod(text, &end);
    if (end == text || *end != 0 || !isfinite(parsed)) return false;
    *value = static_cast<float>(parsed);
    return true;
}

// Base 10, the whole string, within int32_t; "12abc" or an empty string fails.
bool parseInt(const char* text, int32_t* value) {
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (end == text || *end != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

void complain(const char* option, const char* value, const char* deutsch, const char* english) {
    fprintf(stderr, "klaplay: %s %s: %s / %s\n", option, value, deutsch, english);
}

// "centre:gainDb:octaves", e.g. "1000:6:1".
bool parseEq(const char* text, KlaplayEq* eq) {
    // Works on a copy because the colons are overwritten with terminators; text of 128 characters
    // or more is refused.
    char copy[128];
    if (strlen(text) >= sizeof copy) return false;
    strcpy(copy, text);
    char* fields[3];
    char* rest = copy;
    // Exactly three fields: the first two must end at a colon and a colon in the third means too
    // many. "1000:6:1" gives "1000", "6", "1"; "1000:6" fails at i = 1.
    for (int i = 0; i < 3; ++i) {
        fields[i] = rest;
        char* colon = strchr(rest, ':');
        if (i < 2) {
            if (!colon) return false;
            *colon = 0;
            rest = colon + 1;
        } else if (colon) {
            return false;
        }
    }
    // Centre above 0 Hz, width 0.05 to 4 octaves, boost within 48 dB either way.
    return parseFloat(fields[0], &eq->centre) && parseFloat(fields[1], &eq->gainDb) &&
           parseFloat(fields[2], &eq->octaves) && eq->centre > 0.0f && eq->octaves >= 0.05f &&
           eq->octaves <= 4.0f && fabsf(eq->gainDb) <= 48.0f;
}

// "x,y,z", three finite numbers, e.g. "2,0,-1".
bool parsePosition(const char* text, float position[3]) {
    char copy[128];
    if (strlen(text) >= sizeof copy) return false;
    strcpy(copy, text);
    char* rest = copy;
    for (int i = 0; i < 3; ++i) {
        char* comma = strchr(rest, ',');
        // A comma must follow the first two numbers and none the third: "2,0,-1" passes, "2,0" and
        // "2,0,-1,5" fail.
        if ((i < 2) != (comma != nullptr)) return false;
        if (comma) *comma = 0;
        if (!parseFloat(rest, &position[i])) return false;
        rest = comma ? comma + 1 : rest;
    }
    return true;
}

// Long-only options get codes from 1000 up, clear of the short option letters.
enum {
    optionStream = 1000,
    optionPitch,
    optionVersion,
    optionResampler,
    optionPosition,
    optionListDevices,
    optionFrames,
    optionBuffers
};

// What the plug-ins take; outside it they would clamp without a word.
const int32_t kMinFrames = 64;
const int32_t kMaxFrames = 65536;
const int32_t kMinBuffers = 2;
const int32_t kMaxBuffers = 32;

// step, cubic or sinc: the library's KLA_RESAMPLER_* value, false for anything else.
bool parseResampler(const char* text, int32_t* mode) {
    // The position in names is the value stored: step 0, cubic 1, sinc 2.
    const char* const names[] = {"step", "cubic", "sinc"};
    for (int32_t i = 0; i < 3; ++i)
        if (strcmp(text, names[i]) == 0) {
            *mode = i;
            return true;
        }
    return false;
}

// Long names map to their short letter or to an option code; the all-null entry ends the table as
// getopt_long requires.
const option kLongOptions[] = {
    {"loops", required_argument, nullptr, 'l'},
    {"speed", required_argument, nullptr, 's'},
    {"resampler", required_argument, nullptr, optionResampler},
    {"volume", required_argument, nullptr, 'v'},
    {"pan", required_argument, nullptr, 'p'},
    {"eq", required_argument, nullptr, 'e'},
    {"pitch", required_argument, nullptr, optionPitch},
    {"position", required_argument, nullptr, optionPosition},
    {"stream", no_argument, nullptr, optionStream},
    {"plugins", required_argument, nullptr, 'P'},
    {"device", required_argument, nullptr, 'd'},
    {"list-devices", no_argument, nullptr, optionListDevices},
    {"rate", required_argument, nullptr, 'r'},
    {"channels", required_argument, nullptr, 'c'},
    {"frames", required_argument, nullptr, optionFrames},
    {"buffers", required_argument, nullptr, optionBuffers},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optionVersion},
    {nullptr, 0, nullptr, 0},
};

} // namespace

KlaplayParse klaplayParseOptions(int argc, char** argv, KlaplayOptions* o) {
    // Zeroing first leaves everything not set below at 0 or null: no pan, no bands, no position,
    // no plug-in folder or device.
    memset(o, 0, sizeof *o);
    o->loops = 1;
    o->speed = 1.0f;
    o->resampler = 2; // sinc, the library's default
    o->volume = 1.0f;
    o->pitch = 1.0f;
    o->rate = 44100;
    o->channels = 2;
    o->frames = 2048;
    o->buffers = 3;
    // opterr = 0 keeps getopt_long from printing its own messages; optind = 1 starts the scan at
    // argv[1].
    opterr = 0;
    optind = 1;
    int c;
    // The leading ':' makes a missing value return ':' instead of '?', so it is reported apart
    // from an unknown option.
    while ((c = getopt_long(argc, argv, ":l:s:v:p:e:P:d:r:c:qhV", kLongOptions, nullptr)) != -1) {
        const char* value = optarg;
        switch (c) {
        case 'l':
            if (!parseInt(value, &o->loops) || o->loops < 0) {
                complain("--loops", value, "ganze Zahl ab 0 erwartet",
                         "expected a whole number >= 0");
                return klaplayParseError;
            }
            break;
        case 's':
            // Zero and magnitudes under 0.001 or above 16383 are refused; a negative speed inside
            // those bounds plays backwards.
            if (!parseFloat(value, &o->speed) || o->speed == 0.0f || fabsf(o->speed) > 16383.0f ||
                fabsf(o->speed) < 0.001f) {
                complain("--speed", value, "0.001 bis 16383, auch negativ, erwartet",
                         "expected 0.001 to 16383, or negative");
                return klaplayParseError;
            }
            break;
        case 'v':
            if (!parseFloat(value, &o->volume) || o->volume < 0.0f || o->volume > 2.0f) {
                complain("--volume", value, "0 bis 2 erwartet", "expected 0 to 2");
                return klaplayParseError;
            }
            break;
        case 'p':
            if (!parseFloat(value, &o->pan) || o->pan < -1.0f || o->pan > 1.0f) {
                complain("--pan", value, "-1 bis 1 erwartet", "expected -1 to 1");
                return klaplayParseError;
            }
            break;
        case 'e':
            // Checked before parsing so eq[eqCount] stays in bounds; the eleventh --eq is refused.
            if (o->eqCount >= KLAPLAY_MAX_EQ) {
                complain("--eq", value, "hoechstens zehn Baender", "at most ten bands");
                return klaplayParseError;
            }
            // A failed parse may leave part of this slot written, but eqCount only rises on
            // success.
            if (!parseEq(value, &o->eq[o->eqCount])) {
                complain("--eq", value,
                         "Mitte:dB:Oktaven erwartet, z. B. 1000:6:1 (+-48 dB, 0.05 bis 4 Oktaven)",
                         "expected centre:dB:octaves, e.g. 1000:6:1 (+-48 dB, 0.05 to 4 octaves)");
                return klaplayParseError;
            }
            o->eqCount += 1;
            break;
        case optionResampler:
            if (!parseResampler(value, &o->resampler)) {
                complain("--resampler", value, "step, cubic oder sinc erwartet",
                         "expected step, cubic or sinc");
                return klaplayParseError;
            }
            break;
        case optionPitch:
            if (!parseFloat(value, &o->pitch) || o->pitch < 0.25f || o->pitch > 4.0f) {
                complain("--pitch", value, "0.25 bis 4 erwartet", "expected 0.25 to 4");
                return klaplayParseError;
            }
            break;
        case optionPosition:
            if (!parsePosition(value, o->position)) {
                complain("--position", value, "drei Zahlen x,y,z erwartet, z. B. 2,0,-1",
                         "expected three numbers x,y,z, e.g. 2,0,-1");
                return klaplayParseError;
            }
            // Set apart from the numbers because "0,0,0" is a valid position.
            o->positioned = 1;
            break;
        case optionStream:
            o->stream = 1;
            break;
        case 'P':
            o->plugins = value;
            break;
        case 'd':
            o->device = value;
            break;
        case optionListDevices:
            o->listDevices = 1;
            break;
        case 'r':
            if (!parseInt(value, &o->rate) || o->rate < 4000 || o->rate > 192000) {
                complain("--rate", value, "4000 bis 192000 erwartet", "expected 4000 to 192000");
                return klaplayParseError;
            }
            break;
        case 'c':
            if (!parseInt(value, &o->channels) || o->channels < 1 || o->channels > 2) {
                complain("--channels", value, "1 oder 2 erwartet", "expected 1 or 2");
                return klaplayParseError;
            }
            break;
        case optionFrames:
            if (!parseInt(value, &o->frames) || o->frames < kMinFrames || o->frames > kMaxFrames) {
                complain("--frames", value, "64 bis 65536 erwartet", "expected 64 to 65536");
                return klaplayParseError;
            }
            break;
        case optionBuffers:
            if (!parseInt(value, &o->buffers) || o->buffers < kMinBuffers ||
                o->buffers > kMaxBuffers) {
                complain("--buffers", value, "2 bis 32 erwartet", "expected 2 to 32");
                return klaplayParseError;
            }
            break;
        case 'q':
            o->quiet = 1;
            break;
        case 'h':
            return klaplayParseHelp;
        case 'V':
        case optionVersion:
            return klaplayParseVersion;
        case ':':
            fprintf(stderr, "klaplay: %s: Wert fehlt / missing value\n", argv[optind - 1]);
            return klaplayParseError;
        default:
            fprintf(stderr, "klaplay: %s: unbekannte Option / unknown option\n", argv[optind - 1]);
            return klaplayParseError;
        }
    }
    // argv from optind on holds the arguments that were not options; files points into argv
    // instead of copying it.
    o->files = argv + optind;
    o->fileCount = argc - optind;
    // --list-devices alone needs no file.
    if (o->fileCount < 1 && !o->listDevices) {
        fprintf(stderr, "klaplay: keine Datei angegeben / no file given (klaplay --help)\n");
        return klaplayParseError;
    }
    return klaplayParseRun;
}
