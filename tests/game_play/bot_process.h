// Child processes of the hunt bot: the game under test and the X tools that drive it.
#pragma once
#include <stdint.h>
#include <sys/types.h>

struct EnvSetting {
    const char* name;
    const char* value;
};

// Starts `executable` in `folder` with the extra environment settings (a null name ends the
// list); its output goes to logPath. Returns the process id, -1 on failure.
pid_t startProgram(const char* folder, const char* executable, const EnvSetting* settings,
                   const char* logPath);
// Waits up to timeoutMs for the process to end; 1 and its wait status if it did.
int32_t waitForProgram(pid_t pid, int32_t timeoutMs, int* status);
// Ends a process this bot started and reaps it.
void stopProgram(pid_t pid);
// Runs a tool to its end (at most timeoutMs); returns its exit status, -1 on failure.
int32_t runTool(const char* const* argv, int32_t timeoutMs);
