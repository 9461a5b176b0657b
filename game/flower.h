// Camera-facing billboards: the flowers and the fixed pictures near the start point.
#pragma once
#include <stdint.h>

// Draws objects[index] as an alpha-blended quad, size wide and size tall, standing on the
// floor at (x, z) and turned about the vertical axis to face the viewer. Leaves blending off.
void BLUME(int32_t index);
