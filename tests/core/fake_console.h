// A console for the tests: records what the engine prints and hands out queued keys.
#pragma once
#include <string>

// Everything written since the last clear.
std::string fakeConsoleText();
void fakeConsoleClear();
// Queues the text of one key press (e.g. "a" or "\x1b[A").
void fakeConsolePressKey(const char* text);
// How often a key wait was asked for.
int fakeConsoleKeyWaits();
