/*
 * Orders the first 250 scene objects back to front by ground distance, one selection scan per
 * drawn object, and finds eggs during those scans. runScenePasses clears the drawn marks and calls
 * farthestUndrawn until it returns -1. A found egg's size of 0 drops it from later scans and
 * frames.
 */
#include "game/scene_passes.h"

#include "game/game_state.h"

#include <math.h>

float groundDistance(int32_t index) {
    const SceneObject& o = objects[index];
    // camX and camZ are added to the object's coordinates, so they act as the negated viewer
    // position.
    const double dx = static_cast<double>(game.camX) + o.x;
    const double dz = static_cast<double>(game.camZ) + o.z;
    return static_cast<float>(sqrt(dx * dx + dz * dz));
}

int32_t farthestUndrawn(GreetFoundEgg greet) {
    int32_t chosen = -1;
    float farthest = 0.0f;
    for (int32_t i = 0; i < kSortableObjects; i++) {
        SceneObject& o = objects[i];
        if (o.drawn == 1 || o.size == 0.0f) continue;
        const float d = groundDistance(i);
        // The strict > keeps the lower index on ties, and an object at distance exactly 0 is never
        // chosen.
        if (o.size > 0.0f && d > farthest) {
            chosen = i;
            farthest = d;
        }
        // An egg chosen earlier in this scan can be found here too; it is still returned and drawn
        // this pass.
        if (d < kEggReach && i <= kLastEgg) {
            o.size = 0.0f;
            game.eggCounter -= 1;
            if (game.eggCounter >= 0 && greet) greet();
        }
    }
    return chosen;
}

int32_t runScenePasses(DrawPickedObject draw, GreetFoundEgg greet) {
    for (int32_t i = 0; i < kSortableObjects; i++) objects[i].drawn = 0;
    int32_t picked = 0;
    for (int32_t pass = 0; pass < kSortableObjects; pass++) {
        const int32_t chosen = farthestUndrawn(greet);
        if (chosen < 0) break;
        picked += 1;
        objects[chosen].drawn = 1;
        if (draw) draw(chosen);
        // kLastEgg is 30 and kDecoyEgg is 49, so the boards at 45 to 48 and the plants never spin.
        if (chosen <= kLastEgg) {
            objects[chosen].angleY =
                static_cast<float>(static_cast<double>(objects[chosen].angleY) + kEggSpin);
        } else if (chosen == kDecoyEgg) {
            objects[chosen].angleY =
                static_cast<float>(static_cast<double>(objects[chosen].angleY) + kDecoySpin);
        }
    }
    return picked;
}
