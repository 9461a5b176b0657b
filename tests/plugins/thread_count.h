// The number of threads of this process, from /proc.
#pragma once
#include <stdint.h>

int32_t countThreads();
