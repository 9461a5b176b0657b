// The program's console: the provider a program exports, else the terminal.
#include "runtime/console.h"

#include <dlfcn.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

const RtConsoleProvider* findProvider() {
    using Lookup = const RtConsoleProvider* (*)();
    // Searched across the whole process and called on every use; null when no provider is
    // exported, and callers then use the terminal.
    void* symbol = dlsym(RTLD_DEFAULT, "wfConsoleProvider");
    if (!symbol) return nullptr;
    return reinterpret_cast<Lookup>(symbol)();
}

// Reads whatever the terminal has pending, without echo or line buffering.
int32_t terminalTakeKey(char* text, int32_t size, int timeoutMs) {
    // With no room even for the terminator, nothing is read or written.
    if (size < 1) return 0;
    text[0] = 0;
    termios saved{};
    bool isTty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (isTty) {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int32_t length = 0;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    // Only the first byte waits up to timeoutMs; later ones are taken only if already pending, and
    // one byte is kept for the terminator.
    while (length < size - 1 && poll(&pfd, 1, length == 0 ? timeoutMs : 0) > 0 &&
           (pfd.revents & POLLIN)) {
        ssize_t got = read(STDIN_FILENO, text + length, 1);
        if (got <= 0) break;
        length += 1;
    }
    text[length] = 0;
    // Restores the saved settings on every path that changed them.
    if (isTty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return length;
}

} // namespace

void rtConsoleWrite(const char* text) {
    if (const RtConsoleProvider* provider = findProvider()) {
        provider->write(text);
        return;
    }
    fputs(text, stdout);
    fflush(stdout);
}

void rtConsoleWriteLine(const char* text) {
    rtConsoleWrite(text);
    // Sent as a second write, so a provider gets the text and the line end as two calls.
    rtConsoleWrite("\r\n");
}

void rtConsoleWaitKey() {
    if (const RtConsoleProvider* provider = findProvider()) {
        provider->waitKey();
        return;
    }
    // Without a terminal there is nobody to press a key: do not wait forever.
    if (!isatty(STDIN_FILENO)) return;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    // Waits only until input is pending; the key is not read, so it stays queued for the next read
    // of stdin.
    poll(&pfd, 1, -1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int32_t rtConsoleTakeKey(char* text, int32_t size) {
    if (const RtConsoleProvider* provider = findProvider()) return provider->takeKey(text, size);
    // A zero timeout returns at once with an empty string when no key is pending.
    return terminalTakeKey(text, size, 0);
}

void rtBeep() {
    // ASCII BEL, written to stdout even when a provider is present.
    fputc(7, stdout);
    fflush(stdout);
}
