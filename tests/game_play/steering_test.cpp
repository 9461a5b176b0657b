// Keyboard and mouse steering, without a window.
#include "game/input.h"
#include "tests/game_play/game_fixture.h"

#include <GL/freeglut.h>
#include <math.h>

namespace {

class Steering : public FreshGame {
  protected:
    void SetUp() override {
        FreshGame::SetUp();
        game.pitchGain = 40.0f;
        game.yawGain = 60.0f;
        game.walkStep = 0.2f;
        game.windowWidth = 960;
        game.windowHeight = 540;
    }
};

// Each arrow press moves yaw by yawGain/100 = 0.6 and pitch by pitchGain/100 = 0.4. For example,
// 179.9 + 0.6 = 180.5 wraps to -179.5. The pitch limits of -30 and 25 are checked before the step,
// so -29.8 still goes to -30.2, while -30.0 stays put. Page Up changes nothing.
TEST_F(Steering, ArrowKeysTurnAndTiltWithWrapAndLimitsTestedBeforeTheStep) {
    struct Case {
        int key;
        float yaw, pitch;
        float expectYaw, expectPitch;
    };
    const Case cases[] = {
        {GLUT_KEY_RIGHT, 10.0f, 0.0f, 10.6f, 0.0f},    {GLUT_KEY_LEFT, 10.0f, 0.0f, 9.4f, 0.0f},
        {GLUT_KEY_RIGHT, 179.9f, 0.0f, -179.5f, 0.0f}, {GLUT_KEY_LEFT, -179.9f, 0.0f, 179.5f, 0.0f},
        {GLUT_KEY_UP, 0.0f, -29.8f, 0.0f, -30.2f},     {GLUT_KEY_UP, 0.0f, -30.0f, 0.0f, -30.0f},
        {GLUT_KEY_DOWN, 0.0f, 24.9f, 0.0f, 25.3f},     {GLUT_KEY_DOWN, 0.0f, 25.0f, 0.0f, 25.0f},
        {GLUT_KEY_PAGE_UP, 3.0f, 4.0f, 3.0f, 4.0f},
    };
    for (const Case& c : cases) {
        game.yaw = c.yaw;
        game.pitch = c.pitch;
        PROCESSSPECIALKEYS(c.key, 0, 0);
        EXPECT_NEAR(game.yaw, c.expectYaw, 1e-4) << c.key << " " << c.yaw;
        EXPECT_NEAR(game.pitch, c.expectPitch, 1e-4) << c.key << " " << c.pitch;
    }
}

// Space steps forward by walkStep times cos(pitch), and 'r' steps back. Yaw 0 faces -z and yaw 90
// faces +x. At pitch 60 the step halves to 0.1. Upper-case 'R' and other keys do not move the
// viewer.
TEST_F(Steering, SpaceAndRStepAlongTheViewDirectionShortenedByPitch) {
    struct Case {
        unsigned char key;
        float yaw, pitch;
        double dx, dz; // movement of the viewer, who stands at (-camX, -camZ)
    };
    const double flat = 0.2;
    const double tilted = 0.2 * cos(60.0 * M_PI / 180.0);
    const Case cases[] = {
        {' ', 0.0f, 0.0f, 0.0, -flat},   {' ', 90.0f, 0.0f, flat, 0.0},
        {'r', 0.0f, 0.0f, 0.0, flat},    {' ', 0.0f, 60.0f, 0.0, -tilted},
        {'R', 0.0f, 0.0f, 0.0, 0.0},     {'x', 45.0f, 0.0f, 0.0, 0.0},
        {' ', -90.0f, 0.0f, -flat, 0.0},
    };
    for (const Case& c : cases) {
        game.camX = 1.0f;
        game.camZ = -3.0f;
        game.yaw = c.yaw;
        game.pitch = c.pitch;
        TASTEN(c.key, 0, 0);
        // The viewer starts at (-1, 3), so its displacement is the new viewer position minus that
        // point.
        EXPECT_NEAR(-game.camX - -1.0, c.dx, 1e-6) << c.key << " " << c.yaw;
        EXPECT_NEAR(-game.camZ - 3.0, c.dz, 1e-6) << c.key << " " << c.yaw;
    }
}

// Every key handled here clamps both coordinates to ±65, even keys that do not move. Repeated
// steps past the edge settle at exactly -65.
TEST_F(Steering, EveryKeyButEscapeKeepsTheViewerInTheWalkingArea) {
    for (unsigned char key : {' ', 'r', 'R', 'q'}) {
        game.camX = 70.0f;
        game.camZ = -80.0f;
        TASTEN(key, 0, 0);
        EXPECT_EQ(game.camX, 65.0f) << key;
        EXPECT_EQ(game.camZ, -65.0f) << key;
    }
    game.yaw = 180.0f; // walking along +z from the inside edge
    game.camZ = -64.9f;
    for (int i = 0; i < 10; i++) TASTEN(' ', 0, 0);
    EXPECT_EQ(game.camZ, -65.0f);
}

TEST_F(Steering, EscapeEndsTheProcessWithStatusZero) {
    // The threadsafe style runs the death test in a freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TASTEN(27, 0, 0), ::testing::ExitedWithCode(0), "");
}

// Each button press toggles walking and records the button. While walking, left steps forward
// (camZ -3 to -2.8), right steps back and middle does not move. With pointerInside at 0, no
// turning mixes in, and pitch 0 keeps the step at a full 0.2.
TEST_F(Steering, EveryButtonEventFlipsWalkingAndTheLatestButtonDecides) {
    struct Event {
        int button;
        int expectWalking;
    };
    // Left held; right pressed and released meanwhile; middle clicked; left released.
    const Event events[] = {
        {GLUT_LEFT_BUTTON, 1},   {GLUT_RIGHT_BUTTON, 0},  {GLUT_RIGHT_BUTTON, 1},
        {GLUT_MIDDLE_BUTTON, 0}, {GLUT_MIDDLE_BUTTON, 1}, {GLUT_LEFT_BUTTON, 0},
    };
    const double expectedCamZ[] = {-2.8, -2.8, -3.0, -3.0, -3.0, -3.0};
    game.camZ = -3.0f;
    game.pitch = 0.0f;
    game.pointerInside = 0;
    for (int k = 0; k < 6; k++) {
        MOUSE(events[k].button, GLUT_DOWN, 5, 5);
        EXPECT_EQ(game.walking, events[k].expectWalking) << k;
        EXPECT_EQ(game.lastButton, events[k].button) << k;
        MAUSAKTION();
        EXPECT_NEAR(game.camZ, expectedCamZ[k], 1e-6) << k;
    }
}

// The middle button takes no step, yet the clamp still pulls camX from 99 to 65.
TEST_F(Steering, MouseWalkingIsClampedEvenWithoutAStep) {
    game.walking = 1;
    game.lastButton = GLUT_MIDDLE_BUTTON;
    game.camX = 99.0f;
    MAUSAKTION();
    EXPECT_EQ(game.camX, 65.0f);
}

// Turning is the pointer's offset from the centre, measured as x/(width-1) - 0.5, raised to the
// fourth power, times the gain, with the sign of the offset. At the left edge that gives
// -(0.5^4)*60 = -3.75. At x=240 the offset is about -0.2497, giving about -0.233. With the pointer
// outside the window, nothing turns.
TEST_F(Steering, PointerAtTheBorderTurnsFastAndNearTheCentreHardlyAtAll) {
    struct Case {
        int x, y, inside;
        double dYaw, dPitch;
    };
    const Case cases[] = {
        {0, 270, 1, -3.75, 0.0},
        {959, 270, 1, 3.75, 0.0},
        {480, 0, 1, 0.0, -2.5},
        {480, 539, 1, 0.0, 2.5},
        {0, 0, 0, 0.0, 0.0}, // pointer outside the window
        {240, 270, 1, -pow(0.5 - 240.0 / 959, 4) * 60, 0.0},
    };
    for (const Case& c : cases) {
        game.yaw = 0.0f;
        game.pitch = 0.0f;
        MOTIONPASSIVE(c.x, c.y);
        ENTRY(c.inside);
        MAUSAKTION();
        EXPECT_NEAR(game.yaw, c.dYaw, 1e-3) << c.x << "," << c.y;
        // Rows at y=270 sit slightly below the centre (270/539 ≈ 0.5009), so pitch gains a tiny
        // extra term.
        EXPECT_NEAR(game.pitch, c.dPitch + (c.y == 270 ? pow(270.0 / 539 - 0.5, 4) * 40 : 0), 1e-3)
            << c.x << "," << c.y;
    }
}

// Yaw 178 + 3.75 = 181.75 wraps to -178.25. Pitch -29 is inside the limit, so it steps to -31.5.
// Once past -30, the next call leaves it there.
TEST_F(Steering, PointerTurningWrapsAndStopsPitchAtItsLimits) {
    ENTRY(1);
    MOUSEMOTION(959, 0);
    game.yaw = 178.0f;
    game.pitch = -29.0f;
    MAUSAKTION();
    EXPECT_NEAR(game.yaw, 178.0 + 3.75 - 360.0, 1e-4);
    EXPECT_NEAR(game.pitch, -31.5f, 1e-4);
    MAUSAKTION();
    EXPECT_NEAR(game.pitch, -31.5f, 1e-4);
}

// With width and height of 1, the pointer yields no turn, and pitch keeps its starting value of
// 10.
TEST_F(Steering, OnePixelWindowDoesNotTurn) {
    game.windowWidth = 1;
    game.windowHeight = 1;
    ENTRY(1);
    MOTIONPASSIVE(0, 0);
    MAUSAKTION();
    EXPECT_EQ(game.yaw, 0.0f);
    EXPECT_EQ(game.pitch, 10.0f);
}

// With all gains at zero, neither keys nor the pointer move or turn the viewer. The point (5, -7)
// lies inside ±65, so the clamp leaves it unchanged.
TEST_F(Steering, FinaleGainsFreezeEverythingButTheClamp) {
    game.pitchGain = game.yawGain = game.walkStep = 0.0f;
    game.camX = 5.0f;
    game.camZ = -7.0f;
    PROCESSSPECIALKEYS(GLUT_KEY_LEFT, 0, 0);
    PROCESSSPECIALKEYS(GLUT_KEY_UP, 0, 0);
    TASTEN(' ', 0, 0);
    TASTEN('r', 0, 0);
    ENTRY(1);
    MOTIONPASSIVE(0, 0);
    MAUSAKTION();
    EXPECT_EQ(game.camX, 5.0f);
    EXPECT_EQ(game.camZ, -7.0f);
    EXPECT_EQ(game.yaw, 0.0f);
    EXPECT_EQ(game.pitch, 10.0f);
}

} // namespace
