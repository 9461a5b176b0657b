// The viewer's steps and turns, shared by the keyboard and the mouse.
#pragma once
#include <stdint.h>

constexpr float kWalkingAreaLimit = 65.0f;
// Tilting up stops once the pitch is at or below kPitchUpLimit, down at or above
// kPitchDownLimit; the test comes before the step, so one step may pass the limit.
constexpr float kPitchUpLimit = -30.0f;
constexpr float kPitchDownLimit = 25.0f;

// One step of walkStep along the view direction: +1 forward, -1 backward. Looking up or
// down shortens the step.
void walkStep(int32_t direction);
// Holds camX and camZ within the walking area.
void clampWalkingArea();
// Turns the heading left (yaw down) or right (yaw up) by degrees, wrapping only on the side
// the turn goes to.
void turnLeft(double degrees);
void turnRight(double degrees);
// Tilts the view up (pitch down) while the pitch is above kPitchUpLimit, or down (pitch up)
// while it is below kPitchDownLimit; otherwise leaves it.
void tiltUp(double degrees);
void tiltDown(double degrees);
