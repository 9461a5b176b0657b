// The failure path shared by the engine start and the sound loads.
#include "game/startup_failure.h"

#include <stdlib.h>

#include "game/intro_console.h"
#include "game/intro_text.h"
#include "runtime/console.h"

void stopStartup(const char* message, const char* detail) {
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
