// The garden's layout: index ranges, hunt reset, fixed objects, the start-area push, and the
// order in which the random numbers are drawn (so that a seed replays a garden).
#include <gtest/gtest.h>

#include <math.h>
#include <random>

#include "game/game_state.h"
#include "game/random.h"
#include "game/scene_layout.h"

namespace {

// Distinct texture names, so that every choice can be told apart.
void giveTextureNames() {
    game.texNarzise4 = 1;
    game.texBuntei = 2;
    game.texGras2 = 3;
    game.texTux = 4;
    game.texKroBl = 5;
    game.texTulpe = 6;
    game.texTulpe2 = 7;
    game.texNadeln = 8;
    game.texMauer = 9;
    game.texHase = 10;
    game.texOstern = 11;
}

void freshTable() {
    for (SceneObject& object : objects) object = SceneObject{};
}

class SceneLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        freshTable();
        giveTextureNames();
        game.windowWidth = 960;
        game.windowHeight = 541;
        seedRandom(12345);
    }
};

TEST_F(SceneLayout, ExactlyThePlacedRangesArePresent) {
    DEF_OJ();
    for (int i = 0; i < kSceneObjectCount; ++i) {
        bool placed = (i <= 30) || (i >= 45 && i <= 370);
        EXPECT_EQ(objects[i].size != 0.0f, placed) << "index " << i;
    }
    // Never-placed records keep their defaults.
    for (int i : {31, 44, 371}) {
        EXPECT_EQ(objects[i].x, 0.0f);
        EXPECT_EQ(objects[i].z, 0.0f);
        EXPECT_EQ(objects[i].texture, 0u);
    }
}

TEST_F(SceneLayout, NewHuntResetsCounterGainsPointerAndEggs) {
    DEF_OJ();
    for (int i = 0; i <= 30; i += 3) objects[i].size = 0.0f; // found
    game.eggCounter = -1;
    game.pitchGain = game.yawGain = game.walkStep = 0.0f;
    DEF_OJ();
    EXPECT_EQ(game.eggCounter, 30);
    EXPECT_EQ(game.pitchGain, 40.0f);
    EXPECT_EQ(game.yawGain, 60.0f);
    EXPECT_EQ(game.walkStep, 0.2f);
    EXPECT_EQ(game.pointerX, 480);
    EXPECT_EQ(game.pointerY, 270);
    for (int i = 0; i <= 30; ++i) {
        EXPECT_EQ(objects[i].size, 0.5f);
        EXPECT_EQ(objects[i].y, static_cast<float>(0.5 / 1.2));
        EXPECT_EQ(objects[i].red, 1.0f);
    }
}

TEST_F(SceneLayout, FixedBillboardsDecoyAndFloorGrid) {
    DEF_OJ();
    struct Board {
        int index;
        float size, x, z;
        uint32_t texture;
    };
    const Board boards[] = {{45, 1.5f, 0.8f, -2.3f, 10},
                            {46, 0.5f, -0.2f, -2.0f, 4},
                            {47, 0.5f, 0.2f, -5.0f, 5},
                            {48, 1.0f, -1.0f, -4.0f, 11}};
    for (const Board& board : boards) {
        EXPECT_EQ(objects[board.index].size, board.size);
        EXPECT_EQ(objects[board.index].x, board.x);
        EXPECT_EQ(objects[board.index].z, board.z);
        EXPECT_EQ(objects[board.index].texture, board.texture);
    }
    EXPECT_EQ(objects[49].size, 0.55f);
    EXPECT_EQ(objects[49].y, static_cast<float>(0.55f / 1.2));
    EXPECT_EQ(objects[49].texture, game.texNarzise4);

    struct Tile {
        int index;
        float x, z;
    };
    for (const Tile& tile : {Tile{310, 0, 0}, Tile{250, -70, -70}, Tile{370, 70, 70},
                             Tile{251, -70, -56}, Tile{261, -56, -70}}) {
        EXPECT_EQ(objects[tile.index].x, tile.x) << tile.index;
        EXPECT_EQ(objects[tile.index].z, tile.z) << tile.index;
    }
    for (int i = 250; i <= 370; ++i) {
        EXPECT_EQ(objects[i].size, 7.0f);
        EXPECT_EQ(objects[i].y, 0.0f);
    }
}

TEST_F(SceneLayout, KindsGetTheirTexturesSizesAndPlaces) {
    for (uint32_t seed : {1u, 2u, 3u, 99u}) {
        freshTable();
        seedRandom(seed);
        DEF_OJ();
        for (int i = 0; i <= 30; ++i) {
            uint32_t t = objects[i].texture;
            EXPECT_TRUE(t == 1 || t == 10 || t == 2 || t == 4) << i;
            if (t == game.texTux) {
                EXPECT_GE(objects[i].angleY, -45.0f);
                EXPECT_LT(objects[i].angleY, 0.0f);
            } else {
                EXPECT_EQ(objects[i].angleY, 0.0f);
            }
        }
        for (int i = 50; i <= 100; ++i) EXPECT_EQ(objects[i].texture, game.texKroBl);
        for (int i = 101; i <= 200; ++i) {
            EXPECT_TRUE(objects[i].texture == 6 || objects[i].texture == 7);
            EXPECT_GE(objects[i].size, 0.7f);
            EXPECT_LT(objects[i].size, 1.2f);
        }
        for (int i = 201; i <= 219; ++i) {
            EXPECT_EQ(objects[i].texture, game.texMauer);
            EXPECT_EQ(objects[i].y, 0.3f);
            EXPECT_GE(objects[i].size, 2.6f);
            EXPECT_LT(objects[i].size, 3.1f);
        }
        for (int i = 220; i <= 249; ++i) {
            EXPECT_EQ(objects[i].texture, game.texNadeln);
            EXPECT_EQ(objects[i].size, 5.5f);
            EXPECT_EQ(objects[i].y, static_cast<float>(5.5 / 1.8));
        }
        // Everything laid out at random lies in [-60, 60) unless the start area pushed it.
        for (int i = 0; i <= 200; ++i) {
            if (i >= 31 && i <= 49) continue;
            EXPECT_GE(objects[i].x, -60.0f);
            EXPECT_LT(objects[i].x, 60.0f);
            EXPECT_GE(objects[i].z, -60.0f);
            EXPECT_LT(objects[i].z, 60.0f);
        }
    }
}

TEST(StartArea, PushesAwayAlongBothAxesOnce) {
    struct Case {
        float x, z, size;
        float expectX, expectZ;
    };
    const Case cases[] = {
        {2.0f, 3.0f, 5.5f, 10.33f, 11.33f},  // gap -2.67, m = 8.33
        {0.0f, 1.0f, 2.8f, 0.0f, 1.0f},      // on the point itself: both signs 0
        {0.0f, -3.0f, 2.6f, 0.0f, -9.6f},    // on the x = 0 axis: only z moves
        {-3.0f, 1.0f, 5.5f, -11.5f, 1.0f},   // on the z = 1 line: only x moves
        {3.0f, 5.0f, 1.0f, 3.0f, 5.0f},      // gap exactly 4: stays
        {20.0f, -30.0f, 5.5f, 20.0f, -30.0f} // far away: stays
    };
    for (const Case& c : cases) {
        SceneObject object;
        object.x = c.x;
        object.z = c.z;
        object.size = c.size;
        clearStartArea(object);
        EXPECT_NEAR(object.x, c.expectX, 0.005) << c.x << "," << c.z;
        EXPECT_NEAR(object.z, c.expectZ, 0.005) << c.x << "," << c.z;
    }
}

TEST(StartArea, NoStoneOrConiferCoversTheStartPoint) {
    // Without the push about every fifth garden would have one standing on (0, 1).
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        freshTable();
        seedRandom(seed);
        DEF_OJ();
        for (int i = 201; i <= 249; ++i) {
            double gap = hypot(objects[i].x, objects[i].z - 1.0) - objects[i].size;
            EXPECT_GE(gap, 0.0) << "seed " << seed << " index " << i;
        }
    }
}

TEST(Rounding, NearestWithTiesToEven) {
    const double cases[][2] = {{0.5, 0},  {1.5, 2},  {2.5, 2}, {3.5, 4},  {0.49, 0},
                               {0.51, 1}, {3.49, 3}, {1.0, 1}, {3.999, 4}};
    for (const auto& c : cases) EXPECT_EQ(nearestEven(c[0]), c[1]) << c[0];
}

// The draws for one egg, in order: x, z, green, blue, texture choice, and the angle only for
// the Tux texture. Replaying the generator must give the same first eggs.
TEST_F(SceneLayout, EggsDrawTheirRandomNumbersInOrder) {
    DEF_OJ();
    seedRandom(12345);
    for (int i = 0; i <= 30; ++i) {
        float x = static_cast<float>(rnd() * 120 - 60);
        float z = static_cast<float>(rnd() * 120 - 60);
        float green = static_cast<float>(rnd());
        float blue = static_cast<float>(rnd());
        double k = rnd() * 4;
        uint32_t texture;
        if (k > 0.5 && k < 1.5) {
            texture = game.texNarzise4;
        } else if (k >= 1.5 && k <= 2.5) {
            texture = game.texHase;
        } else if (k > 2.5 && k < 3.5) {
            texture = game.texBuntei;
        } else {
            texture = game.texTux;
            rnd();
        }
        ASSERT_EQ(objects[i].x, x) << i;
        ASSERT_EQ(objects[i].z, z) << i;
        ASSERT_EQ(objects[i].green, green) << i;
        ASSERT_EQ(objects[i].blue, blue) << i;
        ASSERT_EQ(objects[i].texture, texture) << i;
    }
}

// The garden replayed with a generator of the test's own: the standard Mersenne Twister and
// the usual 53-bit conversion to [0, 1), in the order the layout rules draw.
struct ReplayGenerator {
    std::mt19937 engine;
    double next() {
        const uint32_t high = engine() >> 5;
        const uint32_t low = engine() >> 6;
        return (high * 67108864.0 + low) / 9007199254740992.0;
    }
    float ground() { return static_cast<float>(next() * 120.0 - 60.0); }
};

struct Placed {
    float x, z, size;
    uint32_t texture;
};

// What the rules say the garden after the eggs holds, for one seed: decoy, crocuses, tulips
// (kind before size), stones, conifers, then the push away from the start point.
void expectedGardenAfterEggs(uint32_t seed, Placed* expected, float* decoyGreen, float* decoyBlue) {
    ReplayGenerator g{std::mt19937(seed)};
    for (int i = 0; i <= 30; ++i) {
        g.next(); // x
        g.next(); // z
        g.next(); // green
        g.next(); // blue
        const double k = g.next() * 4.0;
        if (k <= 0.5 || k >= 3.5) g.next(); // the Tux picture's start angle
    }
    Placed& decoy = expected[49];
    decoy.x = g.ground();
    decoy.z = g.ground();
    *decoyGreen = static_cast<float>(g.next());
    *decoyBlue = static_cast<float>(g.next());
    decoy.size = 0.55f;
    decoy.texture = 1;
    for (int i = 50; i <= 100; ++i) {
        expected[i].x = g.ground();
        expected[i].z = g.ground();
        expected[i].size = 0.5f;
        expected[i].texture = 5;
    }
    for (int i = 101; i <= 200; ++i) {
        // rnd() x 2 rounded half to even is 0 up to and including 0.25.
        const bool firstKind = g.next() <= 0.25;
        expected[i].size = static_cast<float>(g.next() * 0.5 + 0.7);
        expected[i].x = g.ground();
        expected[i].z = g.ground();
        expected[i].texture = firstKind ? 6 : 7;
    }
    for (int i = 201; i <= 219; ++i) {
        expected[i].size = static_cast<float>(g.next() * 0.5 + 2.6);
        expected[i].x = g.ground();
        expected[i].z = g.ground();
        expected[i].texture = 9;
    }
    for (int i = 220; i <= 249; ++i) {
        expected[i].size = 5.5f;
        expected[i].x = g.ground();
        expected[i].z = g.ground();
        expected[i].texture = 8;
    }
    for (int i = 201; i <= 249; ++i) {
        Placed& o = expected[i];
        const double dz = static_cast<double>(o.z) - 1.0;
        const double gap = sqrt(static_cast<double>(o.x) * o.x + dz * dz) - o.size;
        if (gap >= 4.0) continue;
        const double push = gap + 2.0 * o.size;
        const double x = o.x, z = o.z;
        o.x = static_cast<float>(x + (x > 0 ? push : x < 0 ? -push : 0.0));
        o.z = static_cast<float>(z + (dz > 0 ? push : dz < 0 ? -push : 0.0));
    }
}

TEST_F(SceneLayout, GardenAfterTheEggsFollowsTheOrderOfDraws) {
    for (uint32_t seed : {12345u, 1u, 20260403u, 4711u}) {
        freshTable();
        seedRandom(seed);
        DEF_OJ();
        static Placed expected[kSceneObjectCount];
        float decoyGreen = 0, decoyBlue = 0;
        expectedGardenAfterEggs(seed, expected, &decoyGreen, &decoyBlue);
        EXPECT_EQ(objects[49].green, decoyGreen) << "seed " << seed;
        EXPECT_EQ(objects[49].blue, decoyBlue) << "seed " << seed;
        for (int i = 49; i <= 249; ++i) {
            ASSERT_EQ(objects[i].x, expected[i].x) << "seed " << seed << " index " << i;
            ASSERT_EQ(objects[i].z, expected[i].z) << "seed " << seed << " index " << i;
            ASSERT_EQ(objects[i].size, expected[i].size) << "seed " << seed << " index " << i;
            ASSERT_EQ(objects[i].texture, expected[i].texture) << "seed " << seed << " index " << i;
        }
    }
}

// Tulips of the first kind are one in four, over many gardens.
TEST_F(SceneLayout, FirstTulipKindIsOneInFour) {
    int first = 0, all = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        seedRandom(seed);
        DEF_OJ();
        for (int i = 101; i <= 200; ++i, ++all) first += objects[i].texture == game.texTulpe;
    }
    const double share = static_cast<double>(first) / all;
    EXPECT_GT(share, 0.23);
    EXPECT_LT(share, 0.27);
}

TEST(Random, SameSeedSameGardenAndUnitInterval) {
    seedRandom(7);
    double first[100];
    for (double& value : first) {
        value = rnd();
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
    }
    seedRandom(7);
    for (double value : first) EXPECT_EQ(rnd(), value);
}

TEST(Random, SeedFromEnvironment) {
    setenv("WIESENFUND_SEED", "4242", 1);
    EXPECT_EQ(startSeed(), 4242u);
    setenv("WIESENFUND_SEED", "4294967295", 1);
    EXPECT_EQ(startSeed(), 4294967295u);
    unsetenv("WIESENFUND_SEED");
}

} // namespace

namespace {

// The end-to-end test replays this garden and expects the counting title to start at 0 found.
TEST(SceneLayoutSeed, EndToEndGardenHasNoEggWithinReachOfTheStart) {
    for (SceneObject& object : objects) object = SceneObject{};
    seedRandom(20260403);
    DEF_OJ();
    for (int i = 0; i <= 30; ++i) {
        EXPECT_GE(hypot(objects[i].x, objects[i].z - 3.0), 7.0) << "egg " << i;
    }
}

} // namespace
