// The failure path shared by the engine start and the sound loads.
#include "game/startup_failure.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/intro_console.h"
#include "game/intro_text.h"
#include "runtime/console.h"

namespace {

// A player who started the game from a terminal, or reads a desktop session's log, sees the
// reason there too, in the console's words.
void reportOnStandardError(const char* message, const char* detail) {
    fflush(stdout);
    fprintf(stderr, "%s\n", message);
    if (detail && detail[0]) fprintf(stderr, "%s\n", detail);
    fflush(stderr);
}

} // namespace

void stopStartup(const char* message, const char* detail) {
    reportOnStandardError(message, detail);
    introConsoleWrite(message);
    introConsoleWrite("\r\n");
    if (detail) {
        introConsoleWrite(detail);
        introConsoleWrite("\r\n");
    }
    introConsoleWrite(failurePromptLine());
    introConsoleWrite("\r\n");
    rtBeep();
    introConsoleWaitKey();
    introConsoleDrainKeys();
    exit(1);
}
