// The game window's title. GLUT only writes the Latin-1 WM_NAME; window managers that read
// the UTF-8 _NET_WM_NAME would show garbage for an "ü", so both are written.
#pragma once
#include <stdint.h>

// Sets the game window's title from a Latin-1 (ISO 8859-1) text.
void SETZETITEL(const char* latin1Title);

// Remembers the X display and window of the GL context that is current now; start-up calls it
// right after the game window has been created.
void rememberGameWindow();

// Brings the game window to the front and asks the window manager to give it the focus.
void raiseGameWindow();

// Converts Latin-1 to UTF-8 into out[size] (always zero-terminated); returns the UTF-8 length.
int32_t latin1ToUtf8(const char* latin1, char* out, int32_t size);
