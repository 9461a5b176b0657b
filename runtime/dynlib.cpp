/*
 * Wraps dlopen, dlsym and dlclose, and copies each failure's dlerror text into a per-thread buffer
 * that rtDynLibError returns later.
 */
#include "runtime/dynlib.h"

#include <dlfcn.h>
#include <stdio.h>

namespace {
// Each thread has its own copy, so one thread's failure does not overwrite another's; longer texts
// are cut to 511 bytes.
thread_local char lastError[512];

void keepError() {
    const char* text = dlerror();
    snprintf(lastError, sizeof lastError, "%s", text ? text : "");
}
} // namespace

void* rtDynLibOpen(const char* path) {
    if (!path) {
        snprintf(lastError, sizeof lastError, "no library path");
        return nullptr;
    }
    // Clears any earlier error, so the text kept after a failure belongs to this call.
    dlerror();
    void* library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        keepError();
    else
        lastError[0] = 0;
    return library;
}

void* rtDynLibSymbol(void* library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    dlerror();
    void* address = dlsym(library, symbol);
    if (!address) keepError();
    return address;
}

void rtDynLibClose(void* library) {
    if (library) dlclose(library);
}

const char* rtDynLibError() {
    return lastError;
}
