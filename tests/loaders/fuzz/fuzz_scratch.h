// One scratch file per fuzzing process, which each input is written to or decoded into.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The scratch file's path; it is removed when the process ends.
const char* fuzzScratchPath();
// Replaces the scratch file's contents; returns its descriptor (open for reading and writing,
// owned by the scratch file) or -1.
int32_t fuzzScratchWrite(const uint8_t* data, size_t size);
