// Engine globals, the start-up default of the plug-in path and the process-exit hook.
#include "sound/core/engine_state.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char* const klaPlugInCandidates[KLA_PLUGIN_CANDIDATES] = {"libplug-alsa.so", "libplug-dsp.so",
                                                                "libplug-arts.so"};

// Constant-initialised: valid before any constructor runs.
KlaEngineState klaEngine;

namespace {

// The executable's folder with a trailing "/", or "./" when it cannot be read.
char* executableFolder() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return strdup("./");
    path[length] = 0;
    char* slash = strrchr(path, '/');
    if (slash)
        slash[1] = 0;
    else
        strcpy(path, "./");
    return strdup(path);
}

void computeDefaultPath() {
    if (!klaEngine.plugInPath) klaEngine.plugInPath = executableFolder();
}

void atProcessExit() {
    if (klaEngine.running.load() == 1) KLA_STOP();
    if (klaEngine.initialised.load() == 1) KLA_EXIT();
}

// Runs after the CPU detection (priority 101) and before the program's own code.
__attribute__((constructor(201))) void engineStartUp() {
    computeDefaultPath();
}

} // namespace

const char* klaPlugInPath() {
    computeDefaultPath();
    return klaEngine.plugInPath ? klaEngine.plugInPath : "";
}

// Registered after the plug-ins were loaded, so that it runs before their own exit-time
// clean-up: the plug-in's thread is stopped while the plug-in is still intact.
void klaRegisterExitHook() {
    atexit(atProcessExit);
}

const char* klaKeepText(KlaTextResult* result, const char* text, int64_t maxLength) {
    if (!text) text = "";
    int64_t length = static_cast<int64_t>(strnlen(text, static_cast<size_t>(maxLength)));
    if (result->capacity < length + 1) {
        char* grown = static_cast<char*>(realloc(result->text, static_cast<size_t>(length + 1)));
        if (!grown) return "";
        result->text = grown;
        result->capacity = length + 1;
    }
    memcpy(result->text, text, static_cast<size_t>(length));
    result->text[length] = 0;
    return result->text;
}
