#include "plugins/common/plug_error.h"

#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const int32_t kErrorBytes = 256;

std::mutex errorLock;
char errorText[kErrorBytes];

} // namespace

void plugErrorSet(const char* format, ...) {
    char text[kErrorBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(errorLock);
    memcpy(errorText, text, sizeof text);
}

void plugErrorClear() {
    std::lock_guard<std::mutex> hold(errorLock);
    errorText[0] = 0;
}

const char* plugErrorRead() {
    // The playback thread may replace the text at any time, so each reader gets its own copy.
    static thread_local char copy[kErrorBytes];
    std::lock_guard<std::mutex> hold(errorLock);
    memcpy(copy, errorText, sizeof copy);
    return copy;
}
