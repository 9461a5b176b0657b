/*
 * Defines the single game record and the scene table.
 */
#include "game/game_state.h"

GameState game;
SceneObject objects[kSceneObjectCount];
