// The program's console: where the intro screen, prompts and the engine's rare messages go,
// and where key presses are read. A program with a console window of its own (the game's
// intro console) exports wfConsoleProvider(); otherwise the terminal serves.
#pragma once
#include <stdint.h>

struct RtConsoleProvider {
    void (*write)(const char* text); // prints at the cursor; CR LF moves to the next line
    void (*waitKey)();               // blocks until a key is pending
    int32_t (*takeKey)(char* text, int32_t size); // takes the pending key text, 0 = none
};

// Defined by the executable that owns a console window, found at run time.
extern "C" const RtConsoleProvider* wfConsoleProvider(void);

void rtConsoleWrite(const char* text);
void rtConsoleWriteLine(const char* text); // text followed by a line end
void rtConsoleWaitKey();
// Copies the pending key as zero-terminated text into text[size]; returns its length, 0 = none.
int32_t rtConsoleTakeKey(char* text, int32_t size);
// BEL to standard output.
void rtBeep();
