// Connecting to the X server, patiently, and saying what it answered when it would not.
#include "game/x_connection.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/sleep.h"

namespace {

Display* sharedConnection = nullptr;
bool connectionTried = false;
char connectionFailure[256] = "";

} // namespace

Display* openDisplayPatiently(const char* name, int32_t attempts, int32_t pauseMs, char* why,
                              int32_t size) {
    if (size > 0) why[0] = 0;
    const char* shown = name ? name : getenv("DISPLAY");
    if (!shown || !shown[0]) {
        snprintf(why, size, "DISPLAY is not set / DISPLAY ist nicht gesetzt");
        return nullptr;
    }
    // A resetting server may close a connection it has just accepted, before Xlib has written
    // its greeting. That write would raise SIGPIPE and end the game without a word; ignored,
    // it fails, and the attempt counts as turned away like any other.
    signal(SIGPIPE, SIG_IGN);
    int lastError = 0;
    for (int32_t attempt = 1; attempt <= attempts; attempt++) {
        errno = 0;
        Display* display = XOpenDisplay(name);
        if (display) return display;
        lastError = errno;
        if (attempt < attempts) rtSleepMs(pauseMs);
    }
    // The socket's error tells a missing server from one that dropped us; a server that sent
    // a refusal has had its reason printed to standard error by Xlib already.
    snprintf(why, size, "X display \"%s\" answered: %s (%d attempts)", shown,
             lastError ? strerror(lastError) : "connection refused", attempts);
    return nullptr;
}

Display* gameXConnection() {
    if (!connectionTried) {
        connectionTried = true;
        sharedConnection = openDisplayPatiently(nullptr, kXConnectAttempts, kXConnectPauseMs,
                                                connectionFailure, sizeof connectionFailure);
    }
    return sharedConnection;
}

const char* gameXConnectionFailure() {
    return connectionFailure;
}
