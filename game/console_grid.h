// The intro console's text grid: what is shown, and where the cursor stands. Kept apart from
// the window so that the printing rules can be checked without a display.
#pragma once
#include <stdint.h>

constexpr int32_t kConsoleColumns = 80;
constexpr int32_t kConsoleRows = 30;

struct ConsoleGrid {
    char cells[kConsoleRows][kConsoleColumns];
    int32_t row;
    int32_t column;
};

// Blank grid, cursor at the top left.
void consoleGridClear(ConsoleGrid& grid);
// Prints text at the cursor: CR goes to the start of the line, LF to the next line, a full line
// wraps, and printing below the last row scrolls the grid up. Other control characters are
// skipped. Returns a bit mask of the rows that changed (all rows after a scroll).
uint32_t consoleGridWrite(ConsoleGrid& grid, const char* text);
