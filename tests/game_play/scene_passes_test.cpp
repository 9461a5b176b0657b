// Ordering and finding in the frame's passes, without a window.
#include "game/scene_passes.h"
#include "tests/game_play/game_fixture.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<int32_t> drawOrder;
int32_t greetings = 0;
std::vector<float> sizeWhenDrawn;

void recordDraw(int32_t index) {
    drawOrder.push_back(index);
    sizeWhenDrawn.push_back(objects[index].size);
}
void countGreeting() {
    greetings += 1;
}

class ScenePasses : public FreshGame {
  protected:
    void SetUp() override {
        FreshGame::SetUp();
        drawOrder.clear();
        sizeWhenDrawn.clear();
        greetings = 0;
        // Viewer at the home position: it stands at (0, 3) on the ground.
        game.camX = 0.0f;
        game.camZ = -3.0f;
        game.eggCounter = 30;
    }
    // Places an object at ground distance `distance` straight ahead of the viewer.
    void place(int32_t index, float distance, float size = 0.5f) {
        objects[index].x = 0.0f;
        objects[index].z = 3.0f - distance;
        objects[index].size = size;
    }
    int32_t frame() { return runScenePasses(recordDraw, countGreeting); }
};

TEST_F(ScenePasses, DrawsFarthestFirstWithTiesToTheLowerIndex) {
    place(220, 40.0f, 5.5f);
    place(60, 12.0f);
    place(201, 25.0f, 2.8f);
    place(150, 12.0f, 0.9f);
    objects[45].x = 12.0f; // same distance as 60 and 150, sideways
    objects[45].z = 3.0f;
    objects[45].size = 1.5f;
    EXPECT_EQ(frame(), 5);
    EXPECT_EQ(drawOrder, (std::vector<int32_t>{220, 201, 45, 60, 150}));
    for (int32_t i : drawOrder) EXPECT_EQ(objects[i].drawn, 1) << i;
}

TEST_F(ScenePasses, SkipsAbsentObjectsAndObjectsUnderTheViewer) {
    place(60, 10.0f);
    place(61, 0.0f); // exactly where the viewer stands: never the farthest
    place(35, 20.0f, 0.0f);
    objects[100].drawn = 1; // stale mark from the last frame is cleared first
    place(100, 15.0f);
    EXPECT_EQ(frame(), 2);
    EXPECT_EQ(drawOrder, (std::vector<int32_t>{100, 60}));
    EXPECT_EQ(objects[61].drawn, 0);
}

TEST_F(ScenePasses, FindsEggsStrictlyWithinReach) {
    struct Case {
        float distance;
        bool found;
    };
    const Case cases[] = {{7.0f, false}, {6.99f, true}, {0.0f, true}, {30.0f, false}};
    for (const Case& c : cases) {
        SetUp();
        place(3, c.distance);
        place(201, 50.0f, 2.8f);
        frame();
        EXPECT_EQ(objects[3].size == 0.0f, c.found) << c.distance;
        EXPECT_EQ(game.eggCounter, c.found ? 29 : 30) << c.distance;
        EXPECT_EQ(greetings, c.found ? 1 : 0) << c.distance;
        // A found egg vanishes in the frame that finds it.
        const bool drawn = std::find(drawOrder.begin(), drawOrder.end(), 3) != drawOrder.end();
        EXPECT_EQ(drawn, !c.found && c.distance > 0.0f) << c.distance;
    }
}

TEST_F(ScenePasses, FindsEveryEggInReachInOneFrameAndGreetsWhileCounterStaysNonNegative) {
    game.eggCounter = 1; // two eggs left
    place(0, 2.0f);
    place(5, 3.0f);
    place(9, 4.0f);
    place(12, 50.0f);
    frame();
    // In index order: egg 0 takes the counter to 0 and is greeted; 5 and 9 go below 0.
    EXPECT_EQ(objects[0].size, 0.0f);
    EXPECT_EQ(objects[5].size, 0.0f);
    EXPECT_EQ(objects[9].size, 0.0f);
    EXPECT_EQ(objects[12].size, 0.5f);
    EXPECT_EQ(game.eggCounter, -2);
    EXPECT_EQ(greetings, 1);
}

TEST_F(ScenePasses, LastEggBringsTheCounterToMinusOneWithoutJingle) {
    game.eggCounter = 0;
    place(30, 1.0f);
    frame();
    EXPECT_EQ(game.eggCounter, -1);
    EXPECT_EQ(greetings, 0);
}

TEST_F(ScenePasses, DecoyAndNonEggsAreNeverFound) {
    place(kDecoyEgg, 1.0f, 0.55f);
    place(kHareBoard, 1.0f, 1.5f);
    place(kFirstConifer, 2.0f, 5.5f);
    frame();
    EXPECT_EQ(objects[kDecoyEgg].size, 0.55f);
    EXPECT_EQ(objects[kHareBoard].size, 1.5f);
    EXPECT_EQ(game.eggCounter, 30);
    EXPECT_EQ(greetings, 0);
}

TEST_F(ScenePasses, EggPickedAsFarthestInTheFindingScanIsDrawnEmpty) {
    place(4, 5.0f); // the only object: chosen, then found in the same scan
    frame();
    ASSERT_EQ(drawOrder, (std::vector<int32_t>{4}));
    EXPECT_EQ(sizeWhenDrawn[0], 0.0f);
    EXPECT_EQ(game.eggCounter, 29);
}

TEST_F(ScenePasses, DrawnEggsSpinBackwardsAndTheDecoyForwards) {
    place(7, 20.0f);
    objects[7].angleY = 10.0f;
    place(kDecoyEgg, 21.0f, 0.55f);
    place(8, 22.0f, 0.0f); // found earlier: not drawn, so not turned
    objects[8].angleY = 5.0f;
    place(201, 23.0f, 2.8f);
    frame();
    frame();
    EXPECT_FLOAT_EQ(objects[7].angleY, 7.6f);
    EXPECT_FLOAT_EQ(objects[kDecoyEgg].angleY, 3.4f);
    EXPECT_EQ(objects[8].angleY, 5.0f);
    EXPECT_EQ(objects[201].angleY, 0.0f);
}

TEST_F(ScenePasses, FullGardenDrawsEveryPresentObjectOnce) {
    for (int32_t i = 0; i < kSortableObjects; i++) {
        if (i > kLastEgg && i < kHareBoard) continue;
        objects[i].x = static_cast<float>((i * 37) % 120 - 60);
        objects[i].z = static_cast<float>((i * 53) % 120 - 60);
        objects[i].size = 1.0f;
    }
    game.camX = 100.0f; // far away from everything: no egg is found
    frame();
    EXPECT_EQ(drawOrder.size(), 236u);
    for (size_t k = 1; k < drawOrder.size(); k++) {
        EXPECT_GE(groundDistance(drawOrder[k - 1]), groundDistance(drawOrder[k]));
    }
}

} // namespace
