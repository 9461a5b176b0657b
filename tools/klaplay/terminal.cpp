#include "terminal.h"

#include <atomic>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<int32_t> stopSignal{0};
termios savedSettings;
bool settingsSaved = false;

void onStopSignal(int signalNumber) {
    stopSignal.store(signalNumber);
}

void catchSignal(int signalNumber) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns at once with EINTR.
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

void klaplayTerminalStart() {
    catchSignal(SIGINT);
    catchSignal(SIGTERM);
    catchSignal(SIGHUP);
    catchSignal(SIGQUIT);
    // Started in the background (`klaplay x.ogg &`), the terminal is not ours: changing it or
    // reading from it would stop the process.
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
        tcgetattr(STDIN_FILENO, &savedSettings) != 0)
        return;
    settingsSaved = true;
    termios keys = savedSettings;
    keys.c_lflag &= ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

void klaplayTerminalRestore() {
    if (settingsSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

int32_t klaplayStopSignal() {
    return stopSignal.load();
}

KlaplayKey klaplayWaitKey(int32_t timeoutMs) {
    if (!settingsSaved) {
        // No terminal to read keys from: only wait (a signal ends the wait early).
        poll(nullptr, 0, timeoutMs);
        return klaplayKeyNone;
    }
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) <= 0 || !(input.revents & POLLIN)) return klaplayKeyNone;
    char keys[16];
    ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
    if (got <= 0) return klaplayKeyNone;
    if (keys[0] == 27) return got == 1 ? klaplayKeyQuit : klaplayKeyNone; // Escape, or a sequence
    for (ssize_t i = 0; i < got; ++i) {
        if (keys[i] == 'q' || keys[i] == 'Q') return klaplayKeyQuit;
        if (keys[i] == 'n' || keys[i] == 'N') return klaplayKeyNext;
        if (keys[i] == ' ' || keys[i] == 'p' || keys[i] == 'P') return klaplayKeyPause;
    }
    return klaplayKeyNone;
}

int32_t klaplayOutputIsTerminal() {
    return isatty(STDOUT_FILENO);
}

int32_t klaplayTerminalColumns() {
    winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}
