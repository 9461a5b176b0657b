// Process-wide counters that number the automatic temporary file names, one per decoder.
#pragma once
#include <stdint.h>

#include <atomic>

extern std::atomic<uint32_t> tempFileCounter;    // MP3 loads that read their file
extern std::atomic<uint32_t> oggTempFileCounter; // Ogg loads whose stream was accepted
