// The last error of an output plug-in, written by either of its threads and read at any time.
#pragma once
#include <stdint.h>

// Replaces the error text (printf-style). Safe from any thread.
void plugErrorSet(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Clears the error text.
void plugErrorClear();
// A stable copy of the error text for the calling thread; "" when there is none.
const char* plugErrorRead();
