// The pitchShift roles of the device kernel set: the variants at the open device's rate.
#pragma once
#include <stdint.h>

void klaPitchShiftMonoRole(void* dst, const void* src, float pitch, int32_t frames);
void klaPitchShiftStereoRole(void* dst, const void* src, float pitch, int32_t frames);
