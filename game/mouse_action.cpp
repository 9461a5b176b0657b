// The mouse's continuous action, run by the game timer.
#include "game/game_state.h"
#include "game/input.h"
#include "game/viewer_motion.h"

#include <GL/freeglut.h>

namespace {

// Nearly still around the centre, fast at the border.
double borderResponse(double offCentre) {
    const double square = offCentre * offCentre;
    return square * square;
}

void walkWithButton() {
    if (game.lastButton == GLUT_LEFT_BUTTON) walkStep(+1);
    if (game.lastButton == GLUT_RIGHT_BUTTON) walkStep(-1);
    clampWalkingArea();
}

void turnAtBorder() {
    // A window one pixel wide or high has no border to speak of.
    if (game.windowWidth > 1) {
        const double fx = static_cast<double>(game.pointerX) / (game.windowWidth - 1);
        if (fx < 0.5) turnLeft(borderResponse(0.5 - fx) * game.yawGain);
        if (fx > 0.5) turnRight(borderResponse(fx - 0.5) * game.yawGain);
    }
    if (game.windowHeight > 1) {
        const double fy = static_cast<double>(game.pointerY) / (game.windowHeight - 1);
        if (fy < 0.5) tiltUp(borderResponse(0.5 - fy) * game.pitchGain);
        if (fy > 0.5) tiltDown(borderResponse(fy - 0.5) * game.pitchGain);
    }
}

} // namespace

void MAUSAKTION() {
    if (game.walking != 0) walkWithButton();
    if (game.pointerInside != 0) turnAtBorder();
}
