// Asking the window manager to activate a window.
#pragma once
#include <X11/Xlib.h>

// Sends the _NET_ACTIVE_WINDOW request; without a window manager nothing happens.
void askForFocus(Display* display, Window window);
