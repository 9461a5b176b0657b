// The hunt bot's picture of the game: the same garden and pose, kept with the game's own
// code (its copy of the game state and the scene table lives in this test process).
#pragma once
#include <stdint.h>
#include <string>

constexpr int32_t kBotWindowWidth = 960; // half of the bot's 1920 x 1080 screen
constexpr int32_t kBotWindowHeight = 540;

// Lays out the first garden for `seed` and puts the viewer on the home pose.
void modelFirstHunt(uint32_t seed);
// The next garden, drawn from the same generator, with the viewer on the home pose.
void modelNextHunt();
// Finds the eggs within reach of the viewer, in index order, as a frame does. Returns how many
// were found; *jingles counts those greeted with the jingle.
int32_t modelFindInReach(int32_t* jingles);
// 1 if an egg that is still hidden lies within reach.
int32_t modelEggInReach();
// The nearest hidden egg, -1 if none is left.
int32_t modelNearestEgg();
// Arrow presses that turn the viewer towards the object: positive right, negative left.
int32_t modelTurnTowards(int32_t index);
// The title the game shows for the model's counter.
std::string modelHuntTitle();
// Ground distance from the home position to objects[index].
double distanceFromHome(int32_t index);
// The smallest ground distance of objects[other] from the straight path home -> objects[index].
double distanceFromPath(int32_t index, int32_t other);
