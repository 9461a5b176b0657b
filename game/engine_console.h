// The intro console as the sound engine's console (its rare messages and key waits).
#pragma once

#include "runtime/console.h"

// Prints in the intro console and, since the engine prints only when something is wrong, also
// on standard error (without the console's carriage returns).
void engineConsoleWrite(const char* text);

// The console the game's executable hands the engine through wfConsoleProvider().
const RtConsoleProvider* engineConsoleProvider();
