// Engine globals, the plug-in path, per-thread text results and the process-exit hook.
#include "sound/core/engine_state.h"
#include "sound/core/engine.h"

#include <mutex>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char* const klaPlugInCandidates[KLA_PLUGIN_CANDIDATES] = {"libplug-alsa.so", "libplug-dsp.so",
                                                                "libplug-arts.so"};
const char* const klaPlugInPrefixes[KLA_PLUGIN_CANDIDATES] = {"alsa", "oss", "server"};

// Constant-initialised: valid before any constructor runs.
KlaEngineState klaEngine;

namespace {

std::mutex pathLock;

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

// Call with pathLock held.
void computeDefaultPath() {
    if (!klaEngine.plugInPath) klaEngine.plugInPath = executableFolder();
}

void atProcessExit() {
    if (klaEngine.running.load() == 1) KLA_STOP();
    if (klaEngine.initialised.load() == 1) KLA_EXIT();
}

// Runs after the CPU detection (priority 101) and before the program's own code.
__attribute__((constructor(201))) void engineStartUp() {
    std::lock_guard<std::mutex> guard(pathLock);
    computeDefaultPath();
}

// One thread's text results, freed when the thread ends.
struct ThreadTexts {
    char* text[KLA_TEXT_KINDS];
    int64_t capacity[KLA_TEXT_KINDS];
};

pthread_key_t textsKey;
pthread_once_t textsKeyOnce = PTHREAD_ONCE_INIT;

void freeThreadTexts(void* texts) {
    auto* own = static_cast<ThreadTexts*>(texts);
    for (char* text : own->text) free(text);
    free(own);
}

void createTextsKey() {
    pthread_key_create(&textsKey, freeThreadTexts);
}

ThreadTexts* threadTexts() {
    pthread_once(&textsKeyOnce, createTextsKey);
    auto* texts = static_cast<ThreadTexts*>(pthread_getspecific(textsKey));
    if (texts) return texts;
    texts = static_cast<ThreadTexts*>(calloc(1, sizeof(ThreadTexts)));
    if (texts && pthread_setspecific(textsKey, texts) != 0) {
        free(texts);
        return nullptr;
    }
    return texts;
}

} // namespace

PlugInRecord* klaOpenRecord() {
    int32_t index = klaEngine.plugInIndex.load();
    return index >= 0 ? &klaEngine.plugIns[index] : nullptr;
}

int32_t klaIsInitialised() {
    return klaEngine.initialised.load();
}

char* klaCopyPlugInPath() {
    std::lock_guard<std::mutex> guard(pathLock);
    computeDefaultPath();
    return strdup(klaEngine.plugInPath ? klaEngine.plugInPath : "");
}

int32_t klaReplacePlugInPath(const char* path) {
    char* copy = strdup(path ? path : "");
    if (!copy) return 0;
    std::lock_guard<std::mutex> guard(pathLock);
    char* old = klaEngine.plugInPath;
    klaEngine.plugInPath = copy;
    free(old);
    return 1;
}

// Registered after the plug-ins were loaded, so that it runs before their own exit-time
// clean-up: the plug-in's thread is stopped while the plug-in is still intact.
void klaRegisterExitHook() {
    atexit(atProcessExit);
}

const char* klaKeepText(KlaTextKind kind, const char* text, int64_t maxLength) {
    ThreadTexts* texts = threadTexts();
    if (!texts) return "";
    if (!text) text = "";
    int64_t length = static_cast<int64_t>(strnlen(text, static_cast<size_t>(maxLength)));
    if (texts->capacity[kind] < length + 1) {
        auto* grown =
            static_cast<char*>(realloc(texts->text[kind], static_cast<size_t>(length + 1)));
        if (!grown) return "";
        texts->text[kind] = grown;
        texts->capacity[kind] = length + 1;
    }
    memcpy(texts->text[kind], text, static_cast<size_t>(length));
    texts->text[kind][length] = 0;
    return texts->text[kind];
}
