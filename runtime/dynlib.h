// Shared libraries opened at run time.
#pragma once

// Opens the library at path with lazy binding; null on failure (see rtDynLibError).
void* rtDynLibOpen(const char* path);
// The address of symbol in library, null if it is missing.
void* rtDynLibSymbol(void* library, const char* symbol);
// Closes a library opened by rtDynLibOpen; a null library is ignored.
void rtDynLibClose(void* library);
// The text of the last failure of this thread, "" if none.
const char* rtDynLibError();
