/*
 * Defines the two counters declared in the header, both starting at zero.
 */
#include "sound/loaders/temp_counters.h"

std::atomic<uint32_t> tempFileCounter{0};
std::atomic<uint32_t> oggTempFileCounter{0};
