// The garden's layout: eggs, fixed billboards, flowers, stones, conifers and the floor grid.
#include "game/scene_layout.h"

#include <math.h>

#include "game/random.h"

namespace {

// A random ground coordinate in [-60, 60).
double groundCoordinate() {
    return rnd() * 120.0 - 60.0;
}

double sign(double value) {
    return (value > 0.0) - (value < 0.0);
}

// Eggs and the decoy share their shape and tint; the decoy is slightly larger.
void placeEgg(SceneObject& egg, double size) {
    egg.size = static_cast<float>(size);
    egg.x = static_cast<float>(groundCoordinate());
    egg.y = static_cast<float>(egg.size / 1.2);
    egg.z = static_cast<float>(groundCoordinate());
    egg.green = static_cast<float>(rnd());
    egg.blue = static_cast<float>(rnd());
}

void placeBoard(int index, double size, double x, double z, uint32_t texture) {
    objects[index].size = static_cast<float>(size);
    objects[index].x = static_cast<float>(x);
    objects[index].z = static_cast<float>(z);
    objects[index].texture = texture;
}

// Each step below draws its random numbers in a fixed order; a seed replays a garden only as
// long as that order stays.

void resetHuntState() {
    game.pitchGain = 40.0f;
    game.yawGain = 60.0f;
    game.walkStep = 0.2f;
    game.pointerX = game.windowWidth / 2;
    game.pointerY = game.windowHeight / 2;
    game.eggCounter = 30;
}

// Per egg: x, z, green, blue, the picture, and a start angle only for the Tux picture.
void hideEggs() {
    for (int i = kFirstEgg; i <= kLastEgg; ++i) {
        SceneObject& egg = objects[i];
        placeEgg(egg, 0.5);
        double k = nearestEven(rnd() * 4.0);
        if (k == 1.0) {
            egg.texture = game.texNarzise4;
        } else if (k == 2.0) {
            egg.texture = game.texHase;
        } else if (k == 3.0) {
            egg.texture = game.texBuntei;
        } else {
            egg.texture = game.texTux;
            egg.angleY = static_cast<float>(rnd() * 45.0 - 45.0);
        }
    }
}

// The four pictures just in front of the start; no random numbers.
void placeFixedBoards() {
    placeBoard(kHareBoard, 1.5, 0.8, -2.3, game.texHase);
    placeBoard(kTuxBoard, 0.5, -0.2, -2.0, game.texTux);
    placeBoard(kCrocusBoard, 0.5, 0.2, -5.0, game.texKroBl);
    placeBoard(kEasterBoard, 1.0, -1.0, -4.0, game.texOstern);
}

// As an egg: x, z, green, blue.
void placeDecoy() {
    placeEgg(objects[kDecoyEgg], 0.55);
    objects[kDecoyEgg].texture = game.texNarzise4;
}

// Per crocus: x, z.
void plantCrocuses() {
    for (int i = kFirstCrocus; i <= kLastCrocus; ++i) {
        SceneObject& crocus = objects[i];
        crocus.texture = game.texKroBl;
        crocus.size = 0.5f;
        crocus.x = static_cast<float>(groundCoordinate());
        crocus.z = static_cast<float>(groundCoordinate());
    }
}

// Per tulip: the kind before the size, then x, z. Rounding rnd() x 2 to even makes the first
// kind one in four.
void plantTulips() {
    for (int i = kFirstTulip; i <= kLastTulip; ++i) {
        SceneObject& tulip = objects[i];
        double k = nearestEven(rnd() * 2.0);
        tulip.size = static_cast<float>(rnd() * 0.5 + 0.7);
        tulip.x = static_cast<float>(groundCoordinate());
        tulip.z = static_cast<float>(groundCoordinate());
        tulip.texture = k == 0.0 ? game.texTulpe : game.texTulpe2;
    }
}

// Per stone: size, x, z.
void setStones() {
    for (int i = kFirstStone; i <= kLastStone; ++i) {
        SceneObject& stone = objects[i];
        stone.size = static_cast<float>(rnd() * 0.5 + 2.6);
        stone.x = static_cast<float>(groundCoordinate());
        stone.y = 0.3f;
        stone.z = static_cast<float>(groundCoordinate());
        stone.texture = game.texMauer;
    }
}

// Per conifer: x, z.
void plantConifers() {
    for (int i = kFirstConifer; i <= kLastConifer; ++i) {
        SceneObject& conifer = objects[i];
        conifer.size = 5.5f;
        conifer.x = static_cast<float>(groundCoordinate());
        conifer.y = static_cast<float>(conifer.size / 1.8);
        conifer.z = static_cast<float>(groundCoordinate());
        conifer.texture = game.texNadeln;
    }
}

// 11 x 11 tiles of half edge 7, centres from -70 to 70, x in the outer loop.
void layFloor() {
    const int n = 5;
    const double spacing = 70.0 / n;
    int k = kFirstTile;
    for (int a = -n; a <= n; ++a) {
        for (int b = -n; b <= n; ++b) {
            objects[k].size = static_cast<float>(0.5 * spacing);
            objects[k].x = static_cast<float>(a * spacing);
            objects[k].y = 0.0f;
            objects[k].z = static_cast<float>(b * spacing);
            k += 1;
        }
    }
}

} // namespace

double nearestEven(double value) {
    return nearbyint(value);
}

void clearStartArea(SceneObject& object) {
    double x = object.x;
    double z = object.z;
    double size = object.size;
    double gap = sqrt(x * x + (z - 1.0) * (z - 1.0)) - size;
    if (gap >= 4.0) return;
    double push = gap + 2.0 * size;
    object.x = static_cast<float>(x + sign(x) * push);
    object.z = static_cast<float>(z + sign(z - 1.0) * push);
}

void DEF_OJ() {
    resetHuntState();
    hideEggs();
    placeFixedBoards();
    placeDecoy();
    plantCrocuses();
    plantTulips();
    setStones();
    plantConifers();
    layFloor();
    for (int i = kFirstStone; i <= kLastConifer; ++i) clearStartArea(objects[i]);
}
