// The engine's ten master filters and the lock that keeps the caller's updates from tearing a
// record while the mixer runs it.
#pragma once
#include "sound/dsp/master_filter.h"

#include <mutex>

extern KlaMasterFilter klaMasterFilters[KLA_MASTER_FILTER_COUNT];
extern std::mutex klaMasterFilterLock;
