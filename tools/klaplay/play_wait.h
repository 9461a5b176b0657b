// Waiting while a sound or the stream plays: progress display, keys, signals, and letting the
// device play out the end.
#pragma once
#include "options.h"

#include <stdint.h>

// What the wait needs to know about the thing that plays.
struct KlaplayPlaying {
    int32_t sound;       // -1 for the stream
    int32_t passes;      // 0 = forever
    int32_t firstLoops;  // the sound's loop count at the start (2147483647 when forever)
    double total;        // seconds of one pass, 0 = unknown
    int32_t estimated;   // total is an estimate
    uint32_t startBytes; // played-byte counter at the start (stream)
    int32_t paused;
    double lastPlainLine; // clock seconds of the last plain progress line
};

enum KlaplayWaitResult { klaplayWaitEnded, klaplayWaitNext, klaplayWaitQuit };

// Prepares the record for a sound (or, with sound -1, for the stream that has just started).
void klaplayPlayingStart(KlaplayPlaying* playing, int32_t sound, int32_t passes, double total);
// Waits, showing progress, until it has ended, "n", "q" or a signal. Leaves output running.
KlaplayWaitResult klaplayWaitWhilePlaying(KlaplayPlaying* playing, const KlaplayOptions* options);
// Lets the device play out what was mixed last: a few buffers, a few seconds at most.
void klaplayDrain();
// The line that ends a file's display: "Ende / end" or "abgebrochen / stopped".
void klaplayEndLine(const char* path, int32_t stopped, int32_t quiet);
// "klaplay: PATH: deutsch / english" on standard error.
void klaplayFail(const char* path, const char* deutsch, const char* english);
