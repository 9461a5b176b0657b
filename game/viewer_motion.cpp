/*
 * Moves and turns the viewer by changing game's camX, camZ, yaw and pitch in place. walkStep moves
 * along the heading on the ground plane and does not clamp, so the walking area holds only when
 * clampWalkingArea runs after it.
 */
#include "game/viewer_motion.h"

#include "game/game_state.h"

#include <math.h>

namespace {

constexpr double kDegToRad = 0.0174532925199433;
constexpr float kQuarterTurn = 1.5707964f; // single precision, as the walk direction uses it

// Values beyond the limit are pinned to it: 70 gives 65, -80 gives -65.
float clampToArea(float value) {
    if (value > kWalkingAreaLimit) return kWalkingAreaLimit;
    if (value < -kWalkingAreaLimit) return -kWalkingAreaLimit;
    return value;
}

} // namespace

void walkStep(int32_t direction) {
    // A quarter turn is added so that yaw 0 walks along +Z: cos(a) is about 0 and sin(a) is 1, so
    // only camZ changes, by direction times d.
    const double a = game.yaw * kDegToRad + static_cast<double>(kQuarterTurn);
    // Pitch shortens the step on the ground: at pitch 60 the step is half of walkStep.
    const double d = cos(game.pitch * kDegToRad) * game.walkStep;
    game.camX = static_cast<float>(game.camX + direction * cos(a) * d);
    game.camZ = static_cast<float>(game.camZ + direction * sin(a) * d);
}

void clampWalkingArea() {
    game.camX = clampToArea(game.camX);
    game.camZ = clampToArea(game.camZ);
}

void turnLeft(double degrees) {
    // Only the low side wraps: yaw -170 turned 20 left becomes -190, then 170.
    game.yaw = static_cast<float>(game.yaw - degrees);
    while (game.yaw < -180.0f) game.yaw += 360.0f;
}

void turnRight(double degrees) {
    game.yaw = static_cast<float>(game.yaw + degrees);
    while (game.yaw > 180.0f) game.yaw -= 360.0f;
}

void tiltUp(double degrees) {
    if (game.pitch > kPitchUpLimit) game.pitch = static_cast<float>(game.pitch - degrees);
}

void tiltDown(double degrees) {
    if (game.pitch < kPitchDownLimit) game.pitch = static_cast<float>(game.pitch + degrees);
}
