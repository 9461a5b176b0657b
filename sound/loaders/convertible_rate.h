// The rates the engine converts to the device's: loads and the stream refuse the others.
#pragma once
#include <stdint.h>

// 1 when a sound at `rate` Hz can be brought to deviceRate Hz: at most 256 times higher or
// lower (beyond that libsoxr's filters grow without bound in time and memory, and no sound
// file has such a rate). 0 with the load error set otherwise.
int32_t klaCheckConvertibleRate(int32_t rate, int32_t deviceRate);
