// Plays one file to its end (all its passes), showing progress, and answers keys and signals.
#pragma once
#include "options.h"

enum KlaplayOutcome {
    klaplayOutcomePlayed, // played to the end, or skipped with "n"
    klaplayOutcomeFailed, // could not be played; the message is on standard error
    klaplayOutcomeQuit,   // "q", Escape or a signal: stop everything
};

KlaplayOutcome klaplayPlayFile(const char* path, const KlaplayOptions* options);
