// The frame's back-to-front ordering of the garden and the egg finds made while ordering.
// Kept apart from the drawing so that it runs without a window.
#pragma once
#include <stdint.h>

#include "game/scene_layout.h"

constexpr int32_t kSortableObjects = 250; // indices 0 ... 249 are ordered and drawn
constexpr float kEggReach = 7.0f;         // ground distance, exclusive
constexpr double kEggSpin = -1.2;         // degrees per drawn frame
constexpr double kDecoySpin = 1.7;

// Draws one object picked by a pass.
typedef void (*DrawPickedObject)(int32_t index);
// Greets one found egg.
typedef void (*GreetFoundEgg)();

// Ground-plane distance from the viewer to objects[index], as the passes compare it.
float groundDistance(int32_t index);

// One pass: the farthest object among 0 ... 249 that is present and not drawn yet (ties to the
// lower index), or -1. Every egg within reach that the scan meets is found on the way: its
// size becomes 0, eggCounter goes down, and greet() is called while the counter stays >= 0.
int32_t farthestUndrawn(GreetFoundEgg greet);

// All passes of one frame: clears the drawn marks, then picks, marks and draws the farthest
// object until none is left (at most 250 times), spinning each drawn egg and the decoy after
// it is drawn. Returns the number of objects picked.
int32_t runScenePasses(DrawPickedObject draw, GreetFoundEgg greet);
