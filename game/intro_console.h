// The intro console: a 640 x 480 X11 window showing an 80 x 30 text grid in 8 x 16 cells, with
// its own key input. It stays open for the whole run; the game's main thread services it.
#pragma once
#include <stdint.h>

#include "game/console_grid.h"

// Opens the window on $DISPLAY; 0 on failure, and introConsoleFailure() says why.
int32_t introConsoleOpen();
const char* introConsoleFailure();
// Prints at the cursor; CR goes to the start of the line, LF to the next line.
void introConsoleWrite(const char* text);
// Blocks until a key is pending (repainting meanwhile).
void introConsoleWaitKey();
// Takes the pending key as zero-terminated text into text[size]; returns its length, 0 = none.
// ESC is "\x1b"; arrow and other function keys are two characters, 0xE0 and a code letter.
int32_t introConsoleTakeKey(char* text, int32_t size);
// Takes and discards every pending key.
void introConsoleDrainKeys();
// Repaints after exposure and collects key presses; cheap when nothing happened.
void introConsoleService();
// Brings the console to the front (for the start prompt), or sends it behind the game.
void introConsoleRaise();
void introConsoleLower();
// Copies row `row` (0-based) of the text grid into line[kConsoleColumns + 1], zero-terminated.
void introConsoleRow(int32_t row, char* line);

// The desktop's size in pixels (the screen's current mode); 0 when there is no display.
int32_t queryDesktopSize(int32_t* width, int32_t* height);
