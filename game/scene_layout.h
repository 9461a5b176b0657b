// The garden: DEF_OJ lays out a fresh random scene in `objects` and starts a new hunt.
#pragma once
#include <stdint.h>

#include "game/game_state.h"

// Index ranges of the scene table, first and last index of each kind.
constexpr int kFirstEgg = 0, kLastEgg = 30;
constexpr int kHareBoard = 45, kTuxBoard = 46, kCrocusBoard = 47, kEasterBoard = 48;
constexpr int kDecoyEgg = 49;
constexpr int kFirstCrocus = 50, kLastCrocus = 100;
constexpr int kFirstTulip = 101, kLastTulip = 200;
constexpr int kFirstStone = 201, kLastStone = 219;
constexpr int kFirstConifer = 220, kLastConifer = 249;
constexpr int kFirstTile = 250, kLastTile = 370;

// Lays out a new garden from rnd() and resets the hunt state in `game`.
void DEF_OJ();

// Rounds to the nearest integer, ties to even.
double nearestEven(double value);

// Pushes an object whose rim comes within 4 of the ground point (0, 1) away along both axes.
void clearStartArea(SceneObject& object);
