// Reads a whole sound file into memory for the decoders.
#pragma once
#include <stdint.h>

// A zero-filled buffer of the file's length plus guardBytes (zeros the decoder may look at past
// the end) holding the file, and its length. Null when the file is missing, unreadable, empty
// or larger than 2 GiB. The caller frees it.
uint8_t* klaReadWholeFile(const char* fileName, int32_t guardBytes, int32_t* size);
