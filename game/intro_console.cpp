// The intro console window: an 80 x 30 text grid drawn with the X core font "8x16" in light
// grey on black, like a classic text console. It has its own X connection, so it can be
// serviced from the main thread while GLUT owns the game window.
#include "game/intro_console.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/console_grid.h"
#include "game/window_focus.h"
#include "game/x_connection.h"

namespace {

constexpr int32_t kCellWidth = 8;
constexpr int32_t kCellHeight = 16;
constexpr int32_t kWindowWidth = kConsoleColumns * kCellWidth; // 640
constexpr int32_t kWindowHeight = kConsoleRows * kCellHeight;  // 480
// At most 64 keys wait at once; queueKey drops presses that arrive while the queue is full.
constexpr int32_t kKeyQueueLength = 64;
// Each key text holds at most 7 characters plus its terminator.
constexpr int32_t kKeyTextSize = 8;
constexpr char kWindowTitle[] = "Wiesenfund 3D - Konsole / console";

// A ring buffer: the oldest key sits at `first`, and a new key goes to slot (first + count) mod
// 64.
struct KeyQueue {
    char texts[kKeyQueueLength][kKeyTextSize];
    int32_t lengths[kKeyQueueLength];
    int32_t first;
    int32_t count;
};

// `display` stays null until introConsoleOpen succeeds. While it is null, every function that
// talks to the window returns early, or falls back to the terminal in the case of writing.
struct ConsoleWindow {
    Display* display;
    Window window;
    GC gc;
    XFontStruct* font;
    Atom deleteWindow;
    unsigned long foreground;
    unsigned long background;
};

// ensureGrid clears the grid the first time introConsoleOpen, introConsoleWrite or introConsoleRow
// needs it.
ConsoleGrid grid = {};
bool gridReady = false;
ConsoleWindow console = {};
KeyQueue keys = {};

// Empty until an open fails.
char openFailure[320] = "";

void ensureGrid() {
    if (gridReady) return;
    consoleGridClear(grid);
    gridReady = true;
}

// Drops empty texts, and drops the new key when the queue is full. Longer texts are cut to 7
// characters.
void queueKey(const char* text, int32_t length) {
    if (length <= 0 || keys.count == kKeyQueueLength) return;
    if (length > kKeyTextSize - 1) length = kKeyTextSize - 1;
    int32_t slot = (keys.first + keys.count) % kKeyQueueLength;
    memcpy(keys.texts[slot], text, length);
    keys.texts[slot][length] = 0;
    keys.lengths[slot] = length;
    keys.count += 1;
}

// Cursor keys and friends arrive without text; they become two-character extended texts.
char extendedKeyCode(KeySym sym) {
    switch (sym) {
    case XK_Up:
        return 'H';
    case XK_Down:
        return 'P';
    case XK_Left:
        return 'K';
    case XK_Right:
        return 'M';
    case XK_Home:
        return 'G';
    case XK_End:
        return 'O';
    case XK_Prior:
        return 'I';
    case XK_Next:
        return 'Q';
    case XK_Insert:
        return 'R';
    default:
        break;
    }
    // F1 to F10 map to the ten consecutive characters starting at ';', so F1 gives ';' and F3
    // gives '='.
    if (sym >= XK_F1 && sym <= XK_F10) return static_cast<char>(';' + (sym - XK_F1));
    // 0 means no extended code, and handleEvent queues nothing for the key.
    return 0;
}

// The y coordinate is the text baseline, one font ascent below the row's top edge. Image strings
// paint their background as well, so a redrawn row covers whatever was drawn in it before.
void drawRow(int32_t row) {
    XDrawImageString(console.display, console.window, console.gc, 0,
                     row * kCellHeight + console.font->ascent, grid.cells[row], kConsoleColumns);
}

// No bar once the cursor has run past the last column. The bar is 2 pixels high and sits at pixel
// rows 13 and 14 of the 16-pixel cell.
void drawCursor() {
    if (grid.column >= kConsoleColumns) return;
    XFillRectangle(console.display, console.window, console.gc, grid.column * kCellWidth,
                   grid.row * kCellHeight + kCellHeight - 3, kCellWidth, 2);
}

// `rows` is a bit mask, with bit n standing for row n; all 30 rows fit in 32 bits. The cursor is
// drawn after the rows, so no row covers it.
void drawRows(uint32_t rows) {
    for (int32_t row = 0; row < kConsoleRows; ++row) {
        if (rows & (1u << row)) drawRow(row);
    }
    drawCursor();
}

// The test hook: WIESENFUND_CONSOLE_DUMP names a file that receives the grid after every print,
// replaced whole so that a reader never sees half of it.
void dumpGrid() {
    const char* path = getenv("WIESENFUND_CONSOLE_DUMP");
    if (!path || !path[0]) return;
    char temporary[4096];
    // Gives up when the path plus ".tmp" does not fit in 4096 bytes.
    if (snprintf(temporary, sizeof temporary, "%s.tmp", path) >= static_cast<int>(sizeof temporary))
        return;
    FILE* file = fopen(temporary, "wb");
    if (!file) return;
    for (int32_t row = 0; row < kConsoleRows; ++row) {
        char line[kConsoleColumns + 1];
        introConsoleRow(row, line);
        int32_t length = kConsoleColumns;
        while (length > 0 && line[length - 1] == ' ') length -= 1;
        fwrite(line, 1, length, file);
        fputc('\n', file);
    }
    // If the close fails, the .tmp file is left behind and `path` keeps the previous grid.
    if (fclose(file) == 0) rename(temporary, path);
}

void handleEvent(XEvent& event) {
    switch (event.type) {
    case Expose:
        // Only the last Expose of a series (count 0) repaints, and then it repaints every row: (1
        // << 30) - 1 sets bits 0 to 29.
        if (event.xexpose.count == 0) drawRows((1u << kConsoleRows) - 1);
        break;
    case KeyPress: {
        char text[kKeyTextSize];
        KeySym sym = NoSymbol;
        // At most 7 bytes of text come back, which fits queueKey's limit.
        int length = XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
        if (length > 0) {
            queueKey(text, length);
        } else if (char code = extendedKeyCode(sym)) {
            // Example: the up arrow is queued as the two bytes 0xE0, 'H'.
            const char extended[2] = {static_cast<char>(0xE0), code};
            queueKey(extended, 2);
        }
        break;
    }
    case MappingNotify:
        // Keeps XLookupString's key mapping current after the keyboard mapping changes.
        XRefreshKeyboardMapping(&event.xmapping);
        break;
    case ClientMessage:
        // Closing the console counts as ESC: it quits at the start prompt.
        if (static_cast<Atom>(event.xclient.data.l[0]) == console.deleteWindow) {
            queueKey("\x1b", 1);
        }
        break;
    default:
        break;
    }
}

// Handles only the events already queued, so it never blocks; introConsoleWaitKey calls XNextEvent
// itself when it needs to block.
void pumpPending() {
    while (XPending(console.display) > 0) {
        XEvent event;
        XNextEvent(console.display, &event);
        handleEvent(event);
    }
}

// Example: 0xAAAA asks for two-thirds grey. If the colormap cannot supply it, levels from 0x8000
// up fall back to white and lower ones to black.
unsigned long allocGrey(Display* display, int screen, unsigned short level) {
    XColor colour = {};
    colour.red = colour.green = colour.blue = level;
    if (XAllocColor(display, DefaultColormap(display, screen), &colour)) return colour.pixel;
    return level >= 0x8000 ? WhitePixel(display, screen) : BlackPixel(display, screen);
}

} // namespace

// Both outputs are 0 whenever the function returns 0.
int32_t queryDesktopSize(int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    Display* display = gameXConnection();
    if (!display) return 0;
    int screen = DefaultScreen(display);
    *width = DisplayWidth(display, screen);
    *height = DisplayHeight(display, screen);
    return 1;
}

int32_t introConsoleOpen() {
    ensureGrid();
    // When the console is already open, returns at once and keeps the existing window.
    if (console.display) return 1;
    Display* display = gameXConnection();
    if (!display) {
        snprintf(openFailure, sizeof openFailure, "%s", gameXConnectionFailure());
        return 0;
    }
    XFontStruct* font = XLoadQueryFont(display, "8x16");
    // The grid layout still assumes 8 x 16 cells whichever font is loaded.
    if (!font) font = XLoadQueryFont(display, "fixed");
    if (!font) {
        snprintf(openFailure, sizeof openFailure,
                 "the X server has neither the font \"8x16\" nor \"fixed\" / "
                 "der X-Server hat weder die Schrift \"8x16\" noch \"fixed\"");
        return 0;
    }
    int screen = DefaultScreen(display);
    console.display = display;
    console.font = font;
    console.foreground = allocGrey(display, screen, 0xAAAA);
    console.background = BlackPixel(display, screen);
    // Centred on the desktop, where the player looks first.
    int x = (DisplayWidth(display, screen) - kWindowWidth) / 2;
    int y = (DisplayHeight(display, screen) - kWindowHeight) / 2;
    console.window =
        XCreateSimpleWindow(display, RootWindow(display, screen), x > 0 ? x : 0, y > 0 ? y : 0,
                            kWindowWidth, kWindowHeight, 0, console.foreground, console.background);

    XSizeHints size = {};
    // Equal minimum and maximum sizes ask the window manager for a window fixed at the grid's 640
    // x 480.
    size.flags = PPosition | PMinSize | PMaxSize;
    size.min_width = size.max_width = kWindowWidth;
    size.min_height = size.max_height = kWindowHeight;
    XWMHints hints = {};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XClassHint classHint = {const_cast<char*>("wiesenfund"), const_cast<char*>("Wiesenfund")};
    XmbSetWMProperties(display, console.window, kWindowTitle, kWindowTitle, nullptr, 0, &size,
                       &hints, &classHint);
    // With WM_DELETE_WINDOW registered, the close button arrives as a ClientMessage for
    // handleEvent, and the window manager does not end the connection.
    console.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, console.window, &console.deleteWindow, 1);

    XGCValues values = {};
    values.foreground = console.foreground;
    values.background = console.background;
    values.font = font->fid;
    console.gc = XCreateGC(display, console.window, GCForeground | GCBackground | GCFont, &values);
    XSelectInput(display, console.window, ExposureMask | KeyPressMask | StructureNotifyMask);
    XMapRaised(display, console.window);
    XFlush(display);
    return 1;
}

const char* introConsoleFailure() {
    return openFailure;
}

void introConsoleWrite(const char* text) {
    ensureGrid();
    // The row the cursor leaves is remembered so it can be repainted, which covers its old bar.
    // The new cursor row is repainted even when the write left it unchanged.
    int32_t oldRow = grid.row;
    uint32_t changed = consoleGridWrite(grid, text);
    if (!console.display) {
        // No window yet: the terminal stands in.
        fputs(text, stdout);
        fflush(stdout);
    } else {
        // Collects queued events first, so key presses made during start-up output reach the
        // queue.
        pumpPending();
        drawRows(changed | (1u << oldRow) | (1u << grid.row));
        // The text is on the screen before the next step of start-up, and before the dump.
        XSync(console.display, False);
    }
    // The dump runs whether or not the window is open.
    dumpGrid();
}

void introConsoleWaitKey() {
    if (!console.display) return;
    XFlush(console.display);
    // Returns at once if a key is already queued. Otherwise it blocks on each event, handling
    // exposures along the way, until a key arrives.
    while (keys.count == 0) {
        XEvent event;
        XNextEvent(console.display, &event);
        handleEvent(event);
    }
}

// Size below 1 returns 0 without writing. Example: a queued extended key taken with size 2 comes
// back as just its 0xE0 byte, with length 1, and the whole entry is still removed.
int32_t introConsoleTakeKey(char* text, int32_t size) {
    if (size < 1) return 0;
    text[0] = 0;
    if (console.display) pumpPending();
    if (keys.count == 0) return 0;
    int32_t length = keys.lengths[keys.first];
    if (length > size - 1) length = size - 1;
    memcpy(text, keys.texts[keys.first], length);
    text[length] = 0;
    keys.first = (keys.first + 1) % kKeyQueueLength;
    keys.count -= 1;
    return length;
}

void introConsoleDrainKeys() {
    if (console.display) pumpPending();
    // Events are pumped first, so keys the server has already sent are discarded as well.
    keys.first = 0;
    keys.count = 0;
}

void introConsoleService() {
    if (!console.display) return;
    pumpPending();
    XFlush(console.display);
}

void introConsoleRaise() {
    if (!console.display) return;
    XRaiseWindow(console.display, console.window);
    askForFocus(console.display, console.window);
    // Without a window manager the window is on top now: repaint it at once.
    XSync(console.display, False);
    drawRows((1u << kConsoleRows) - 1);
    XFlush(console.display);
}

void introConsoleLower() {
    if (!console.display) return;
    XLowerWindow(console.display, console.window);
    XFlush(console.display);
}

// An out-of-range row yields an empty string. `line` needs room for 81 bytes.
void introConsoleRow(int32_t row, char* line) {
    ensureGrid();
    line[0] = 0;
    if (row < 0 || row >= kConsoleRows) return;
    memcpy(line, grid.cells[row], kConsoleColumns);
    line[kConsoleColumns] = 0;
}
