// The game's own X connection, for the desktop query and the intro console.
#pragma once
#include <X11/Xlib.h>
#include <stdint.h>

// How often, and how far apart, a connection is tried before start-up gives up.
constexpr int32_t kXConnectAttempts = 20;
constexpr int32_t kXConnectPauseMs = 100;

// Opens the display `name` (nullptr: $DISPLAY), trying again while the server turns the
// connection away. A server that resets once its last client has left drops the connections
// that arrive during the reset, so a start right after another program's exit can be refused
// once and accepted a moment later. SIGPIPE is ignored from the first call on, so that such a
// dropped connection fails the attempt instead of ending the process. On failure returns
// nullptr and writes what X answered into why[size].
Display* openDisplayPatiently(const char* name, int32_t attempts, int32_t pauseMs, char* why,
                              int32_t size);

// The one connection of the run, opened on first use and kept: closing the only client of a
// fresh X server would make it reset under our feet. nullptr when it cannot be opened.
Display* gameXConnection();
// Why gameXConnection() failed; empty while it has not.
const char* gameXConnectionFailure();
