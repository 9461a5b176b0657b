// A private X server for tests and benchmarks that need a display.
#pragma once
#include <stdint.h>
#include <sys/types.h>

struct XvfbSession {
    pid_t pid = -1;
    int32_t displayNumber = -1;
    char display[32] = {0}; // ":N"
    // Set before startXvfb: let the server reset whenever its last client leaves, as a server
    // started without -noreset does (xvfb-run, a display manager's greeter).
    bool resetWhenIdle = false;
};

// Starts Xvfb on a free display with one screen of width x height x 24 and sets $DISPLAY to
// it. Returns 1 when the server accepts connections, 0 on failure.
int32_t startXvfb(XvfbSession* session, int32_t width, int32_t height);
// Ends the server started by startXvfb.
void stopXvfb(XvfbSession* session);
