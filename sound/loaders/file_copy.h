// Reads a whole sound file into memory for the decoders.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A zero-filled buffer of the file's length plus guardBytes (zeros the decoder may look at past
// the end) holding the file, and its length; the caller frees it. Null with the load error set
// when the file is missing, unreadable, empty or larger than 2 GiB, when there is no memory
// for the copy, or when reading it fails.
uint8_t* klaReadWholeFile(const char* fileName, int32_t guardBytes, int32_t* size);

// How the copy's memory is allocated (calloc); tests put an allocator there that fails.
extern void* (*klaFileCopyAllocate)(size_t count, size_t size);
