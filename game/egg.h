// Solids of revolution: the eggs, the decoy, the wall stones and the conifers.
#pragma once
#include <stdint.h>

// Draws objects[index] as one textured triangle strip in world coordinates: `segments`
// columns around the axis, `rings` bands from pole to pole (both at least 1), the axis
// stretched by 1 + stretch and the radius narrowed by `taper` per latitude. The solid stands
// with its wider pole at the bottom. Leaves the colour opaque white.
void EI(int32_t index, float stretch, float taper, int32_t segments, int32_t rings);
