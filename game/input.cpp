/*
 * Routes the GLUT input callbacks into the game record. The button callback toggles walking. The
 * pointer callbacks only store the position and the entry state, for MAUSAKTION to act on. Keys
 * step or turn the viewer through the viewer motion functions. The reshape callback sets the
 * viewport and a frustum whose shorter side spans ±frustumHalf at the near plane.
 */
#include "game/input.h"

#include "game/game_state.h"
#include "game/viewer_motion.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <stdlib.h>

namespace {

constexpr unsigned char kKeyEscape = 27;
constexpr unsigned char kKeySpace = 32;
constexpr unsigned char kKeyBackward = 'r';
constexpr double kArrowFactor = 0.01;
constexpr double kFarPlane = 200.0;

} // namespace

void MOUSE(int button, int, int, int) {
    // GLUT calls this on both press and release, so the toggle turns walking on at the press and
    // off again at the release.
    game.walking ^= 1;
    game.lastButton = button;
}

void MOUSEMOTION(int x, int y) {
    game.pointerX = x;
    game.pointerY = y;
}

void MOTIONPASSIVE(int x, int y) {
    game.pointerX = x;
    game.pointerY = y;
}

void ENTRY(int state) {
    game.pointerInside = state;
}

void TASTEN(unsigned char key, int, int) {
    if (key == kKeyEscape) exit(0);
    if (key == kKeySpace) walkStep(+1);
    if (key == kKeyBackward) walkStep(-1);
    // Runs after every key, including ones that did nothing.
    clampWalkingArea();
}

void PROCESSSPECIALKEYS(int key, int, int) {
    switch (key) {
    case GLUT_KEY_LEFT:
        // Arrow keys turn by one hundredth of the current gain. Once the finale clears the gains
        // they pass 0.
        turnLeft(kArrowFactor * game.yawGain);
        break;
    case GLUT_KEY_RIGHT:
        turnRight(kArrowFactor * game.yawGain);
        break;
    case GLUT_KEY_UP:
        tiltUp(kArrowFactor * game.pitchGain);
        break;
    case GLUT_KEY_DOWN:
        tiltDown(kArrowFactor * game.pitchGain);
        break;
    default:
        break;
    }
}

void WINDOWRESHAPE(int width, int height) {
    game.windowWidth = width;
    game.windowHeight = height;
    glViewport(0, 0, width, height);
    // A window without area has no aspect ratio; keep the last projection until it has one.
    if (width <= 0 || height <= 0) return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double half = game.frustumHalf;
    if (width > height) {
        // Example: with 800 x 600 and frustumHalf 0.02, f = 800 / 600 * 0.02 ≈ 0.0267, so x spans
        // ±0.0267 and y spans ±0.02.
        const double f = static_cast<double>(width) / height * half;
        glFrustum(-f, f, -half, half, game.nearPlane, kFarPlane);
    } else {
        const double f = static_cast<double>(height) / width * half;
        glFrustum(-half, half, -f, f, game.nearPlane, kFarPlane);
    }
    glMatrixMode(GL_MODELVIEW);
}
