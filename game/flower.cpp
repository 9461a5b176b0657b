#include "game/flower.h"

#include "game/game_state.h"

#include <GL/gl.h>
#include <math.h>

namespace {

constexpr double kDegToRad = 0.0174532925199433;

struct BillboardCorner {
    int32_t s, t;    // texture coordinate
    int32_t side;    // -1 or +1 half widths along the facing edge
    int32_t heights; // 0 or 2 half widths above the floor
};

// The texture is stored turned by half a turn, hence s running right to left and t top down.
constexpr BillboardCorner kCorners[4] = {
    {1, 1, -1, 0},
    {0, 1, +1, 0},
    {0, 0, +1, 2},
    {1, 0, -1, 2},
};

} // namespace

void BLUME(int32_t index) {
    if (index < 0 || index >= kSceneObjectCount) return;
    const SceneObject& o = objects[index];
    const double sY = sin(game.yaw * kDegToRad);
    const double cY = cos(game.yaw * kDegToRad);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_QUADS);
    const double w = o.size / 2.0;
    for (const BillboardCorner& corner : kCorners) {
        const double u = corner.side * w;
        const double v = corner.heights * w;
        glTexCoord2i(corner.s, corner.t);
        glVertex3f(static_cast<float>(o.x + cY * u), static_cast<float>(v),
                   static_cast<float>(o.z + sY * u));
    }
    glEnd();
    glDisable(GL_BLEND);
}
