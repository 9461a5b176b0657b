/*
 * Starts and ends child processes with POSIX fork and exec. startProgram launches the game with
 * its own folder, environment and log, while runTool runs a short command to its end. Both rely on
 * waitForProgram's polling wait and on stopProgram, which moves from SIGTERM to SIGKILL. All
 * time-outs use the monotonic clock.
 */
#include "tests/game_play/bot_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void sleepMs(int32_t ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

} // namespace

pid_t startProgram(const char* folder, const char* executable, const EnvSetting* settings,
                   const char* logPath) {
    const pid_t pid = fork();
    // The parent gets the child's id, or -1 if fork failed; only the child goes past this line.
    if (pid != 0) return pid;
    // The child ends with _exit, not exit, so the parent's copied atexit handlers and stdio
    // buffers are not run or flushed. The parent sees 126 for a bad folder and 127 for a failed
    // exec.
    if (chdir(folder) != 0) _exit(126);
    for (const EnvSetting* s = settings; s && s->name; s++) setenv(s->name, s->value, 1);
    const int log = open(logPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the log cannot be opened, the child keeps the parent's output.
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
    }
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    execl(executable, executable, static_cast<char*>(nullptr));
    _exit(127);
}

int32_t waitForProgram(pid_t pid, int32_t timeoutMs, int* status) {
    const double deadline = nowMs() + timeoutMs;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return 1;
        // waitpid gives 0 while the child is still running. A negative value means pid is not a
        // waitable child, and the wait gives up on that as well.
        if (done < 0 || nowMs() > deadline) return 0;
        sleepMs(5);
    }
}

void stopProgram(pid_t pid) {
    if (pid <= 0) return;
    int status = 0;
    // The child has already ended and is reaped here, so there is nothing to signal.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    kill(pid, SIGTERM);
    // The child gets three seconds to end after SIGTERM; after that, SIGKILL and a blocking wait
    // make sure it is always reaped.
    if (!waitForProgram(pid, 3000, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

int32_t runTool(const char* const* argv, int32_t timeoutMs) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    // A tool that runs too long is stopped and reaped. It is reported as -1, the same as a fork
    // failure or a tool ended by a signal.
    if (!waitForProgram(pid, timeoutMs, &status)) {
        stopProgram(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
