// The hunt's title and the finale flight, without a window or a sound device.
#include "game/finale.h"
#include "game/timer.h"
#include "tests/game_play/game_fixture.h"

#include <math.h>

namespace {

using Finale = FreshGame;

// Each case sets the counter and checks both counts derived from it: found is 30 minus the counter
// and left is the counter plus one. For example, 18 gives 12 found and 19 left, and 0 gives 30
// found and 1 left.
TEST_F(Finale, HuntTitleWritesFoundThenLeft) {
    struct Case {
        int32_t counter;
        const char* title;
    };
    const Case cases[] = {
        {30, "0 gefundene Eier!    31 Resteier"},
        {18, "12 gefundene Eier!    19 Resteier"},
        {0, "30 gefundene Eier!    1 Resteier"},
    };
    for (const Case& c : cases) {
        game.eggCounter = c.counter;
        char title[64];
        formatHuntTitle(title, sizeof title);
        EXPECT_STREQ(title, c.title);
    }
}

// The cases fix the flight's offset rules: X is taken as is (40), Z is measured from -3 (-50 gives
// -47), pitch is measured from 10 (-20 gives -30). Yaw moves by 360 towards the other sign: 90
// gives -270, 180 gives -180, 0 gives 360 and -45 gives 315.
TEST_F(Finale, FlightStartFreezesSteeringAndShiftsTheYawByAFullTurn) {
    struct Case {
        float yaw;
        float offsetYaw;
    };
    const Case cases[] = {{90.0f, -270.0f}, {0.0f, 360.0f}, {-45.0f, 315.0f}, {180.0f, -180.0f}};
    for (const Case& c : cases) {
        // Resets the game and table by hand, so no case inherits the frozen gains or the finale
        // flag from the one before.
        SetUp();
        game.pitchGain = 40.0f;
        game.yawGain = 60.0f;
        game.walkStep = 0.2f;
        game.camX = 40.0f;
        game.camZ = -50.0f;
        game.pitch = -20.0f;
        game.yaw = c.yaw;
        beginFlight();
        EXPECT_EQ(game.finaleActive, 1);
        EXPECT_EQ(game.pitchGain, 0.0f);
        EXPECT_EQ(game.yawGain, 0.0f);
        EXPECT_EQ(game.walkStep, 0.0f);
        EXPECT_EQ(game.flightOffsetX, 40.0f);
        EXPECT_EQ(game.flightOffsetZ, -47.0f);
        EXPECT_EQ(game.flightOffsetPitch, -30.0f);
        EXPECT_EQ(game.flightOffsetYaw, c.offsetYaw) << c.yaw;
    }
}

TEST_F(Finale, FlightWaitsForTheMusicThenFliesAllCoordinatesHomeTogether) {
    game.camX = 40.0f;
    game.camZ = -50.0f;
    game.pitch = -20.0f;
    game.yaw = 90.0f;
    beginFlight();
    // The music's buffer is 400000 bytes long. Play positions between start and end measure how
    // far it has played.
    const uintptr_t start = 0x10000, end = start + 400000;

    // The mixer has not moved the play position yet: no step, the pose stays.
    EXPECT_EQ(advanceFlight(start, start, end), 0);
    EXPECT_EQ(game.flightStep, 0.0f);
    EXPECT_EQ(game.flightT, 1.0f);
    EXPECT_EQ(game.yaw, -270.0f);

    // One buffer of 8192 bytes played: the step is fixed from it for good.
    EXPECT_EQ(advanceFlight(start, start + 8192, end), 0);
    // The step is the share of the music played in the first buffer times 1.63. Here 8192 / 400000
    // * 1.63 gives about 0.0334.
    const float step = static_cast<float>(8192.0 / 400000 * 1.63);
    EXPECT_EQ(game.flightStep, step);
    int ticks = 1;
    // Each tick moves the play position by a further 1000 bytes. The step stays the one fixed
    // above, so only flightT's descent ends the loop.
    while (game.flightT >= 0.0f) {
        ASSERT_EQ(advanceFlight(start, start + 8192 + ticks * 1000, end), 0);
        ticks += 1;
        // On the straight line from the start pose to home, all at the same fraction.
        const double t = game.flightT;
        EXPECT_NEAR(game.camX, 40.0 * t, 1e-3);
        EXPECT_NEAR(game.camZ, -47.0 * t - 3.0, 1e-3);
        EXPECT_NEAR(game.pitch, -30.0 * t + 10.0, 1e-3);
        EXPECT_NEAR(game.yaw, -270.0 * t, 1e-3);
    }
    // flightT falls from 1 by one step per tick until it goes below zero. With a step of about
    // 0.0334, that takes ceil(29.96) = 30 ticks.
    EXPECT_EQ(ticks, static_cast<int>(ceil(1.0 / step)));
    EXPECT_LT(game.flightT, 0.0f);
    EXPECT_GT(game.flightT, -step);
    // Past home the viewer waits for the music's end.
    const float parked = game.flightT;
    EXPECT_EQ(advanceFlight(start, end - 4, end), 0);
    EXPECT_EQ(game.flightT, parked);
    EXPECT_EQ(advanceFlight(start, end, end), 1);
    // The flight stops somewhere in the last step short of zero, so the pose may miss home by at
    // most one step's share of each offset.
    EXPECT_NEAR(game.camX, 0.0f, 40.0 * step);
    EXPECT_NEAR(game.camZ, -3.0f, 47.0 * step);
}

// A flightStep already set is kept. One tick then lowers flightT from 1 by exactly 0.05.
TEST_F(Finale, LaterFinalesReuseTheFirstStep) {
    game.flightStep = 0.05f;
    beginFlight();
    advanceFlight(0, 300000, 400000);
    EXPECT_EQ(game.flightStep, 0.05f);
    EXPECT_FLOAT_EQ(game.flightT, 0.95f);
}

// With start, position and end all equal, the step becomes 1. The first tick then lands flightT on
// 0, puts the pose at home (0, -3, pitch 10, yaw 0) and reports the end.
TEST_F(Finale, UnreadablePositionsEndTheFlightAtHomeInOneTick) {
    game.camX = 12.0f;
    game.camZ = 8.0f;
    game.pitch = 20.0f;
    game.yaw = -30.0f;
    beginFlight();
    EXPECT_EQ(advanceFlight(0, 0, 0), 1);
    EXPECT_EQ(game.flightStep, 1.0f);
    EXPECT_EQ(game.flightT, 0.0f);
    EXPECT_EQ(game.camX, 0.0f);
    EXPECT_EQ(game.camZ, -3.0f);
    EXPECT_EQ(game.pitch, 10.0f);
    EXPECT_EQ(game.yaw, 0.0f);
}

} // namespace
