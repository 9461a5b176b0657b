// Printing rules of the intro console's text grid.
#include "game/console_grid.h"

#include <string.h>

namespace {

constexpr uint32_t kAllRows = (1u << kConsoleRows) - 1;

// Moves the cursor to the start of the next line, scrolling when it falls off the bottom.
uint32_t nextLine(ConsoleGrid& grid) {
    grid.column = 0;
    if (grid.row + 1 < kConsoleRows) {
        grid.row += 1;
        return 0;
    }
    memmove(grid.cells[0], grid.cells[1], sizeof grid.cells - sizeof grid.cells[0]);
    memset(grid.cells[kConsoleRows - 1], ' ', kConsoleColumns);
    return kAllRows;
}

} // namespace

void consoleGridClear(ConsoleGrid& grid) {
    memset(grid.cells, ' ', sizeof grid.cells);
    grid.row = 0;
    grid.column = 0;
}

uint32_t consoleGridWrite(ConsoleGrid& grid, const char* text) {
    uint32_t changed = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c == '\r') {
            grid.column = 0;
        } else if (c == '\n') {
            changed |= nextLine(grid);
        } else if (c >= 0x20 && c != 0x7F) {
            if (grid.column >= kConsoleColumns) changed |= nextLine(grid);
            grid.cells[grid.row][grid.column] = static_cast<char>(c);
            grid.column += 1;
            changed |= 1u << grid.row;
        }
    }
    return changed;
}
