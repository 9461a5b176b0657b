/*
 * Starts a private Xvfb server as a child process and stops it again. startXvfb forks and execs
 * Xvfb with -displayfd pointing at a pipe, so the server picks a free display itself and writes
 * its number back. The parent reads that number before a deadline, then records the pid and ":N"
 * in the session, exports DISPLAY, and checks that a client can connect. Every failure after the
 * fork goes through stopXvfb, which sends SIGTERM, reaps the child and resets the session fields.
 */
#include "tests/game_play/xvfb_session.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// One 20-second budget covers the whole wait for the display number, not each byte.
constexpr int kStartTimeoutMs = 20000;

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Xvfb writes the display number it chose, followed by a newline, once it is ready.
int32_t readDisplayNumber(int fd) {
    char text[32] = {0};
    size_t length = 0;
    const double deadline = nowMs() + kStartTimeoutMs;
    // One byte per read, so nothing past the newline is consumed; 31 characters at most, leaving
    // room for the terminator.
    while (length < sizeof text - 1) {
        const double left = deadline - nowMs();
        if (left <= 0) return -1;
        pollfd pfd{fd, POLLIN, 0};
        // A timeout (0) and an error (-1) both count as failure; the time left is recomputed for
        // each byte.
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return -1;
        const ssize_t got = read(fd, text + length, 1);
        // End of file means the child closed the pipe before writing a newline, e.g. because exec
        // failed and it exited with 127.
        if (got <= 0) return -1;
        if (text[length] == '\n') break;
        length += 1;
    }
    text[length] = 0;
    if (length == 0) return -1;
    return atoi(text);
}

} // namespace

int32_t startXvfb(XvfbSession* session, int32_t width, int32_t height) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 0;
    char fdText[16];
    // The write end's descriptor number is passed as text; pipe() sets no close-on-exec flag, so
    // Xvfb inherits it.
    snprintf(fdText, sizeof fdText, "%d", pipeFds[1]);
    char screenText[48];
    snprintf(screenText, sizeof screenText, "%dx%dx24", width, height);

    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        close(pipeFds[0]);
        // Keep the server quiet; its messages are not the test's output.
        FILE* devNull = freopen("/dev/null", "w", stderr);
        (void)devNull;
        const char* arguments[] = {"Xvfb",       "-displayfd", fdText,      "-screen",
                                   "0",          screenText,   "-nolisten", "tcp",
                                   "+extension", "GLX",        "-noreset",  nullptr};
        // Without -noreset the server resets whenever its last client has left.
        if (session->resetWhenIdle) arguments[10] = nullptr;
        execvp("Xvfb", const_cast<char* const*>(arguments));
        _exit(127);
    }
    // Closes the parent's copy of the write end so that the child's exit shows up as end of file
    // instead of running into the timeout.
    close(pipeFds[1]);
    const int32_t number = readDisplayNumber(pipeFds[0]);
    close(pipeFds[0]);
    // Stored before the check so that stopXvfb can kill and reap the child on failure.
    session->pid = pid;
    if (number < 0) {
        stopXvfb(session);
        return 0;
    }
    session->displayNumber = number;
    snprintf(session->display, sizeof session->display, ":%d", number);
    setenv("DISPLAY", session->display, 1);

    Display* probe = XOpenDisplay(session->display);
    if (!probe) {
        stopXvfb(session);
        return 0;
    }
    XCloseDisplay(probe);
    return 1;
}

void stopXvfb(XvfbSession* session) {
    if (session->pid > 0) {
        // The blocking waitpid reaps the child, so no zombie is left and the display is free when
        // this returns.
        kill(session->pid, SIGTERM);
        int status = 0;
        waitpid(session->pid, &status, 0);
    }
    session->pid = -1;
    session->displayNumber = -1;
    session->display[0] = 0;
}
