// Why the calling thread's last load failed, as a text a user can act on ("" after a success).
#pragma once
#include <stdint.h>

#define KLA_LOAD_ERROR_BYTES 256

// Empties the calling thread's text: every load starts with this.
void klaLoadErrorClear();
// Sets the calling thread's text, printf style, cut to KLA_LOAD_ERROR_BYTES - 1 bytes.
void klaLoadErrorSet(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets it only when it is still empty: a detailed reason found deeper down is kept.
void klaLoadErrorSetIfEmpty(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The calling thread's text; it lives as long as the thread.
const char* klaLoadErrorText();
// Sets the text for a wave that would be longer than maxWaveBytes (2 GiB at the most).
void klaLoadErrorTooLong(int64_t maxWaveBytes);
// Sets the text for a file that would not open for reading: missing, a folder, not a regular
// file, no permission, empty, too large.
void klaLoadErrorForFile(const char* fileName);
