#include "game/egg.h"

#include "game/game_state.h"
#include "runtime/fatal.h"

#include <GL/gl.h>
#include <math.h>
#include <stdlib.h>

namespace {

constexpr double kDegToRad = 0.0174532925199433;
constexpr double kFullTurn = 6.283185307179586;
constexpr double kHalfTurn = 3.141592653589793;

// Sines and cosines of one shape's columns and latitudes. They never change, so each shape
// computes them once instead of a dozen times per vertex and frame.
struct ShapeTrig {
    int32_t segments;
    int32_t rings;
    double* sinPhi; // column i at phi = i * 2 pi / segments, i = 0 ... segments
    double* cosPhi;
    double* sinTheta; // latitude k at theta = k * pi / rings, k = 0 ... rings
    double* cosTheta;
};

// The game uses two shapes (16 x 16 and 4 x 3); a few slots leave room for others.
constexpr int kShapeSlots = 4;
ShapeTrig shapeSlots[kShapeSlots];
int32_t nextSlotToReplace = 0;

double* allocateTable(double* old, int32_t count) {
    double* table = static_cast<double*>(realloc(old, sizeof(double) * count));
    if (!table) rtFatal("out of memory for the shape tables");
    return table;
}

void fillShape(ShapeTrig* shape, int32_t segments, int32_t rings) {
    shape->sinPhi = allocateTable(shape->sinPhi, segments + 1);
    shape->cosPhi = allocateTable(shape->cosPhi, segments + 1);
    shape->sinTheta = allocateTable(shape->sinTheta, rings + 1);
    shape->cosTheta = allocateTable(shape->cosTheta, rings + 1);
    const double dPhi = kFullTurn / segments;
    const double dTheta = kHalfTurn / rings;
    for (int32_t i = 0; i <= segments; i++) {
        const double phi = i * dPhi;
        shape->sinPhi[i] = sin(phi);
        shape->cosPhi[i] = cos(phi);
    }
    for (int32_t k = 0; k <= rings; k++) {
        const double theta = k * dTheta;
        shape->sinTheta[k] = sin(theta);
        shape->cosTheta[k] = cos(theta);
    }
    shape->segments = segments;
    shape->rings = rings;
}

const ShapeTrig* shapeTrig(int32_t segments, int32_t rings) {
    for (ShapeTrig& shape : shapeSlots) {
        if (shape.segments == segments && shape.rings == rings) return &shape;
    }
    ShapeTrig* slot = &shapeSlots[nextSlotToReplace];
    nextSlotToReplace = (nextSlotToReplace + 1) % kShapeSlots;
    fillShape(slot, segments, rings);
    return slot;
}

struct ObjectRotation {
    double sA, cA; // angleY, the first rotation
    double sB, cB; // angleX, rotation and mirror
    double sC, cC; // angleZ, rotation and mirror
};

// Turns the point at radius r, axial offset h and column angle (sinPhi, cosPhi) into a world
// vertex. The second and third steps each rotate and mirror, which for angleX = angleZ = 0
// turns the solid upside down.
void emitVertex(const SceneObject& o, const ObjectRotation& rot, double r, double h, double sinPhi,
                double cosPhi) {
    const double x1 = r * sinPhi * rot.cA + r * cosPhi * rot.sA;
    const double y1 = h;
    const double z1 = r * sinPhi * rot.sA - r * cosPhi * rot.cA;
    const double x2 = x1;
    const double y2 = rot.cB * y1 + rot.sB * z1;
    const double z2 = rot.sB * y1 - rot.cB * z1;
    const double x3 = rot.cC * x2 + rot.sC * y2;
    const double y3 = rot.sC * x2 - rot.cC * y2;
    const double z3 = z2;
    glVertex3f(static_cast<float>(o.x + x3), static_cast<float>(o.y + y3),
               static_cast<float>(o.z + z3));
}

} // namespace

void EI(int32_t index, float stretch, float taper, int32_t segments, int32_t rings) {
    if (index < 0 || index >= kSceneObjectCount || segments < 1 || rings < 1) return;
    const SceneObject& o = objects[index];
    const ShapeTrig* shape = shapeTrig(segments, rings);

    ObjectRotation rot;
    rot.sA = sin(o.angleY * kDegToRad);
    rot.cA = cos(o.angleY * kDegToRad);
    rot.sB = sin(o.angleX * kDegToRad);
    rot.cB = cos(o.angleX * kDegToRad);
    rot.sC = sin(o.angleZ * kDegToRad);
    rot.cC = cos(o.angleZ * kDegToRad);

    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(o.red, o.green, o.blue);
    double narrowing = 1.0;
    const double axis = 1.0 + stretch;
    const double size = o.size;
    for (int32_t j = 0; j < rings; j++) {
        narrowing = narrowing - taper;
        const double upperT = 1.0 - static_cast<double>(j) / rings;
        const double lowerT = 1.0 - static_cast<double>(j + 1) / rings;
        const double upperR = shape->sinTheta[j] * size * narrowing;
        const double upperH = shape->cosTheta[j] * size * axis;
        const double lowerR = shape->sinTheta[j + 1] * size * (narrowing - taper);
        const double lowerH = shape->cosTheta[j + 1] * size * axis;
        for (int32_t i = 0; i <= segments; i++) {
            const double s = static_cast<double>(i) / segments;
            glTexCoord2d(s, upperT);
            emitVertex(o, rot, upperR, upperH, shape->sinPhi[i], shape->cosPhi[i]);
            glTexCoord2d(s, lowerT);
            emitVertex(o, rot, lowerR, lowerH, shape->sinPhi[i], shape->cosPhi[i]);
        }
    }
    glEnd();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}
