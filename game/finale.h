// The finale after the last egg: the viewer flies home in step with the finale music, then a
// new hunt begins.
#pragma once
#include <stdint.h>

constexpr double kFlightSpeedFactor = 1.63;
constexpr float kHomeCamX = 0.0f;
constexpr float kHomeCamZ = -3.0f;
constexpr float kHomePitch = 10.0f;

// Freezes steering, marks the finale active and remembers the pose relative to home (the yaw
// shifted by a full turn, so the flight turns through the larger angle).
void beginFlight();
// One flight tick from the finale sound's byte positions: fixes flightStep on the first tick
// at which the music has moved, advances flightT and sets the pose. Returns 1 once the music
// has played to its end.
int32_t advanceFlight(uintptr_t start, uintptr_t play, uintptr_t end);

// The tick after the last egg: final title, background paused, finale music started.
void startFinale();
// Every following tick: the flight, and at the music's end the new hunt.
void flyFinale();
