/*
 * Runs the game's own layout code on this process's copies of `game` and `objects` so the bot can
 * predict a hunt. modelFirstHunt clears both and seeds the generator; modelNextHunt then draws
 * later gardens from the same random sequence. The egg queries scan kFirstEgg..kLastEgg and treat
 * size 0 as already found. modelFindInReach changes that state the way a frame does, and turning
 * and path distances are measured from the home pose that goHome sets.
 */
#include "tests/game_play/bot_model.h"

#include "game/game_state.h"
#include "game/random.h"
#include "game/scene_layout.h"
#include "game/scene_passes.h"
#include "game/timer.h"

#include <math.h>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kArrowStep = 0.6; // degrees per arrow press with the hunt's gain

// camX 0 and camZ -3 put the viewer at ground point (0, 3), the home that distanceFromHome and
// distanceFromPath measure from.
void goHome() {
    game.camX = 0.0f;
    game.camZ = -3.0f;
    game.pitch = 10.0f;
    game.yaw = 0.0f;
}

} // namespace

void modelFirstHunt(uint32_t seed) {
    // State and the whole scene table are cleared before seeding, so nothing from an earlier hunt
    // reaches the layout that DEF_OJ builds from the freshly seeded generator.
    game = GameState{};
    for (SceneObject& o : objects) o = SceneObject{};
    game.windowWidth = kBotWindowWidth;
    game.windowHeight = kBotWindowHeight;
    seedRandom(seed);
    DEF_OJ();
    goHome();
}

void modelNextHunt() {
    DEF_OJ();
    goHome();
}

int32_t modelFindInReach(int32_t* jingles) {
    int32_t found = 0;
    *jingles = 0;
    for (int32_t i = kFirstEgg; i <= kLastEgg; i++) {
        // Size 0 marks an egg already found, and a found egg gets size 0 here, so a second call
        // skips it.
        if (objects[i].size == 0.0f || groundDistance(i) >= kEggReach) continue;
        objects[i].size = 0.0f;
        game.eggCounter -= 1;
        found += 1;
        // Every find lowers the counter, but only finds that leave it at 0 or above are jingles;
        // e.g. with eggCounter 1 and two eggs in reach, the first leaves 0 (jingle) and the second
        // -1 (none).
        if (game.eggCounter >= 0) *jingles += 1;
    }
    return found;
}

int32_t modelEggInReach() {
    for (int32_t i = kFirstEgg; i <= kLastEgg; i++) {
        if (objects[i].size != 0.0f && groundDistance(i) < kEggReach) return 1;
    }
    return 0;
}

int32_t modelNearestEgg() {
    int32_t nearest = -1;
    for (int32_t i = kFirstEgg; i <= kLastEgg; i++) {
        if (objects[i].size == 0.0f) continue;
        // Only a strictly smaller distance replaces the current choice, so ties keep the lower
        // index.
        if (nearest < 0 || groundDistance(i) < groundDistance(nearest)) nearest = i;
    }
    return nearest;
}

int32_t modelTurnTowards(int32_t index) {
    // The viewer stands at (-camX, -camZ) and looks along (sin yaw, -cos yaw).
    const double dx = objects[index].x + game.camX;
    const double dz = objects[index].z + game.camZ;
    // Same convention as yaw: an object straight ahead along -z (dx 0, dz -1) gives atan2(0, 1) =
    // 0.
    const double heading = atan2(dx, -dz) * 180.0 / kPi;
    // Wrapped into [-180, 180] so the shorter turn wins; e.g. heading 170 and yaw -170 give 340,
    // wrapped to -20, and lround(-20 / 0.6) = -33 presses.
    double delta = heading - game.yaw;
    while (delta > 180.0) delta -= 360.0;
    while (delta < -180.0) delta += 360.0;
    return static_cast<int32_t>(lround(delta / kArrowStep));
}

std::string modelHuntTitle() {
    char title[64];
    formatHuntTitle(title, sizeof title);
    return title;
}

double distanceFromHome(int32_t index) {
    return hypot(objects[index].x, objects[index].z - 3.0);
}

double distanceFromPath(int32_t index, int32_t other) {
    const double ax = 0.0, az = 3.0;
    const double bx = objects[index].x, bz = objects[index].z;
    const double px = objects[other].x, pz = objects[other].z;
    const double lx = bx - ax, lz = bz - az;
    // t projects the other object onto the segment home -> objects[index], clamped to its ends;
    // e.g. target (4, 3), other (6, 5): t = 24 / 16 = 1.5, clamped to 1, distance hypot(2, 2) ≈
    // 2.83.
    double t = ((px - ax) * lx + (pz - az) * lz) / (lx * lx + lz * lz);
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    return hypot(px - (ax + t * lx), pz - (az + t * lz));
}
