// The number of threads of this process, from /proc.
#pragma once
#include <stdint.h>

int32_t countThreads();
// Open descriptors of this process, -1 when /proc cannot tell.
int32_t countDescriptors();
