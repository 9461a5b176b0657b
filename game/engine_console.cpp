/*
 * Routes the sound engine's console output to both the intro console and standard error, and takes
 * its key waits and key input from the intro console's queue.
 */
#include "game/engine_console.h"

#include <stdio.h>

#include "game/intro_console.h"

void engineConsoleWrite(const char* text) {
    introConsoleWrite(text);
    for (const char* p = text; *p; ++p) {
        if (*p != '\r') fputc(*p, stderr);
    }
    fflush(stderr);
}

const RtConsoleProvider* engineConsoleProvider() {
    static const RtConsoleProvider provider = {engineConsoleWrite, introConsoleWaitKey,
                                               introConsoleTakeKey};
    return &provider;
}
