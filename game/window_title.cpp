// The game window's title, written both as GLUT's Latin-1 WM_NAME and as UTF-8 _NET_WM_NAME.
#include "game/window_title.h"
#include "game/window_focus.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

namespace {

// These stay null and 0 until rememberGameWindow runs. Until then SETZETITEL sets only GLUT's
// title and raiseGameWindow does nothing.
Display* gameDisplay = nullptr;
Window gameWindow = 0;

} // namespace

int32_t latin1ToUtf8(const char* latin1, char* out, int32_t size) {
    if (size < 1) return 0;
    int32_t length = 0;
    // Bytes below 0x80 are copied as they are. Higher bytes become two bytes: 0xFC gives 0xC3
    // 0xBC.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) {
        if (*p < 0x80) {
            // A character that does not fit whole ends the text, so no partial sequence is written
            // and room for the terminator always remains. With size 4, "aü" takes 3 bytes plus the
            // zero.
            if (length + 1 >= size) break;
            out[length++] = static_cast<char>(*p);
        } else {
            if (length + 2 >= size) break;
            out[length++] = static_cast<char>(0xC0 | (*p >> 6));
            out[length++] = static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    out[length] = 0;
    return length;
}

void rememberGameWindow() {
    gameDisplay = glXGetCurrentDisplay();
    gameWindow = static_cast<Window>(glXGetCurrentDrawable());
}

void SETZETITEL(const char* latin1Title) {
    glutSetWindowTitle(latin1Title);
    if (!gameDisplay || !gameWindow) return;
    char utf8[1024];
    // A title longer than the buffer is cut at a whole character, and the property gets the same
    // length.
    int32_t length = latin1ToUtf8(latin1Title, utf8, sizeof utf8);
    Atom netWmName = XInternAtom(gameDisplay, "_NET_WM_NAME", False);
    Atom utf8String = XInternAtom(gameDisplay, "UTF8_STRING", False);
    XChangeProperty(gameDisplay, gameWindow, netWmName, utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8), length);
    // The flush sends the property change now instead of with some later request.
    XFlush(gameDisplay);
}

void raiseGameWindow() {
    if (!gameDisplay || !gameWindow) return;
    XRaiseWindow(gameDisplay, gameWindow);
    askForFocus(gameDisplay, gameWindow);
    XFlush(gameDisplay);
}
