// Every game test starts from the state the process starts with.
#pragma once
#include "game/game_state.h"

#include <gtest/gtest.h>

class FreshGame : public ::testing::Test {
  protected:
    void SetUp() override {
        game = GameState{};
        for (SceneObject& o : objects) o = SceneObject{};
    }
};
