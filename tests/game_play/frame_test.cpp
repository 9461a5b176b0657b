// One whole frame of a seeded garden as DISPLAY hands it to OpenGL, recorded call by call and
// checked against what the drawing rules say, computed here from the scene table: the view
// transform, the floor's quads, the back-to-front order, the texture bound for every object
// and the primitives drawn for its kind.
#include "game/display.h"
#include "game/random.h"
#include "game/scene_layout.h"
#include "tests/game_play/call_recorder.h"
#include "tests/game_play/game_fixture.h"

#include <GL/gl.h>
#include <math.h>
#include <algorithm>

namespace {

constexpr double kDegToRad = 0.0174532925199433;
constexpr double kTolerance = 2e-4;

struct Shape {
    bool billboard;
    float stretch, taper;
    int32_t segments, rings;
};

// What each index range is drawn as.
Shape shapeOf(int32_t index) {
    if (index <= 30 || index == 49) return {false, 0.0f, 0.03f, 16, 16};
    if (index <= 200) return {true, 0, 0, 0, 0};
    if (index <= 219) return {false, 0.0f, 0.0f, 4, 3};
    return {false, 2.0f, 0.05f, 16, 16};
}

// The texture names a kind may carry (the layout's rules, with the names given below).
bool textureFitsKind(int32_t index, uint32_t texture) {
    if (index <= 30) return texture == 1 || texture == 10 || texture == 2 || texture == 4;
    const uint32_t boards[] = {10, 4, 5, 11};
    if (index >= 45 && index <= 48) return texture == boards[index - 45];
    if (index == 49) return texture == 1;
    if (index <= 100) return texture == 5;
    if (index <= 200) return texture == 6 || texture == 7;
    if (index <= 219) return texture == 9;
    return texture == 8;
}

float distanceFromViewer(int32_t index) {
    const double dx = static_cast<double>(game.camX) + objects[index].x;
    const double dz = static_cast<double>(game.camZ) + objects[index].z;
    return static_cast<float>(sqrt(dx * dx + dz * dz));
}

class Frame : public FreshGame {
  protected:
    size_t at = 0;

    void SetUp() override {
        FreshGame::SetUp();
        resetRecorder();
        uint32_t name = 1;
        for (uint32_t* texture : {&game.texNarzise4, &game.texBuntei, &game.texGras2, &game.texTux,
                                  &game.texKroBl, &game.texTulpe, &game.texTulpe2, &game.texNadeln,
                                  &game.texMauer, &game.texHase, &game.texOstern}) {
            *texture = name++;
        }
        game.eggFoundWave = 5;
        game.windowWidth = 640;
        game.windowHeight = 400;
    }

    // The next call of the log, which must be `name`; its arguments, or NaNs after a mismatch.
    std::vector<double> take(const char* name) {
        if (at >= recordedCalls.size()) {
            ADD_FAILURE() << "the frame ends where " << name << " was expected";
            return std::vector<double>(8, NAN);
        }
        const RecordedCall& call = recordedCalls[at++];
        if (call.name != name) {
            ADD_FAILURE() << "call " << at - 1 << " is " << call.name << ", expected " << name
                          << "; around it: " << callNames(at > 4 ? at - 4 : 0, 8);
            return std::vector<double>(8, NAN);
        }
        return call.numbers;
    }
    void expectCall(const char* name, std::initializer_list<double> expected) {
        const std::vector<double> got = take(name);
        size_t k = 0;
        for (double value : expected) {
            EXPECT_NEAR(got[k], value, kTolerance) << name << " argument " << k << " at " << at - 1;
            k++;
        }
    }

    void expectFloorQuad(float x, float z, float s) {
        expectCall("glBegin", {GL_QUADS});
        const double corners[4][4] = {
            {0, 1, x - s, z - s}, {0, 0, x - s, z + s}, {1, 0, x + s, z + s}, {1, 1, x + s, z - s}};
        for (const auto& c : corners) {
            expectCall("glTexCoord2i", {c[0], c[1]});
            expectCall("glVertex3f", {c[2], 0.0, c[3]});
        }
        expectCall("glEnd", {});
    }

    void expectBillboard(const SceneObject& o) {
        expectCall("glEnable", {GL_BLEND});
        expectCall("glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA});
        expectCall("glBegin", {GL_QUADS});
        const double w = o.size / 2.0;
        const double c = cos(game.yaw * kDegToRad), s = sin(game.yaw * kDegToRad);
        const double corners[4][4] = {
            {1, 1, -w, 0}, {0, 1, w, 0}, {0, 0, w, 2 * w}, {1, 0, -w, 2 * w}};
        for (const auto& k : corners) {
            expectCall("glTexCoord2i", {k[0], k[1]});
            expectCall("glVertex3f", {o.x + c * k[2], k[3], o.z + s * k[2]});
        }
        expectCall("glEnd", {});
        expectCall("glDisable", {GL_BLEND});
    }

    // A solid of revolution with angleX = angleZ = 0: upside down, turned by angleY.
    void expectSolid(const SceneObject& o, float angleY, const Shape& shape) {
        expectCall("glBegin", {GL_TRIANGLE_STRIP});
        expectCall("glColor3f", {o.red, o.green, o.blue});
        const double a = angleY * kDegToRad;
        const double e = 1.0 + shape.stretch;
        auto vertex = [&](int32_t i, int32_t k, double taperFactor) {
            const double phi = i * 6.283185307179586 / shape.segments;
            const double theta = k * 3.141592653589793 / shape.rings;
            const double r = sin(theta) * o.size * taperFactor;
            const double h = cos(theta) * o.size * e;
            expectCall("glTexCoord2d", {double(i) / shape.segments, 1.0 - double(k) / shape.rings});
            expectCall("glVertex3f", {o.x + r * sin(phi + a), o.y - h, o.z + r * cos(phi + a)});
        };
        for (int32_t j = 0; j < shape.rings && !HasFailure(); j++) {
            for (int32_t i = 0; i <= shape.segments; i++) {
                vertex(i, j, 1.0 - (j + 1) * shape.taper);
                vertex(i, j + 1, 1.0 - (j + 2) * shape.taper);
            }
        }
        expectCall("glEnd", {});
        expectCall("glColor4f", {1, 1, 1, 1});
    }
};

TEST_F(Frame, SeededGardenIsDrawnAsTheRulesSay) {
    seedRandom(20260403);
    DEF_OJ();
    game.camX = 2.5f;
    game.camZ = -8.0f;
    game.pitch = 7.5f;
    game.yaw = -20.0f;
    // An egg within reach, found in this frame; a tulip right where the viewer stands, which
    // is never picked.
    objects[3].x = 0.5f;
    objects[3].z = 8.0f;
    objects[150].x = -2.5f;
    objects[150].z = 8.0f;

    // What the frame should do, from the table as it is now.
    std::vector<int32_t> found;
    for (int32_t i = 0; i <= 30; i++) {
        if (objects[i].size > 0.0f && distanceFromViewer(i) < 7.0f) found.push_back(i);
    }
    ASSERT_FALSE(found.empty());
    std::vector<SceneObject> table(objects, objects + 250);
    std::vector<int32_t> order;
    for (int32_t i = 0; i < 250; i++) {
        const bool gone = std::find(found.begin(), found.end(), i) != found.end();
        if (!gone && table[i].size > 0.0f && distanceFromViewer(i) > 0.0f) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
        return distanceFromViewer(a) > distanceFromViewer(b);
    });

    DISPLAY();

    expectCall("glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT});
    expectCall("glPushMatrix", {});
    expectCall("glLightfv", {GL_LIGHT0, GL_POSITION, 1.0, 0.0, 1.0, 1.0});
    // Pitch about x, then yaw about y, then the translation.
    expectCall("glRotatef", {7.5, 1, 0, 0});
    expectCall("glRotatef", {-20.0, 0, 1, 0});
    expectCall("glTranslatef", {2.5, -1.65, -8.0});
    expectCall("glEnable", {GL_TEXTURE_2D});
    expectCall("glTexEnvf", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE});
    expectCall("glColor4f", {1, 1, 1, 1});
    ASSERT_FALSE(HasFailure());

    // The floor: every tile, then the table's last slot on the centre tile, all with the grass.
    expectCall("glBindTexture", {GL_TEXTURE_2D, double(game.texGras2)});
    const float s = objects[250].size;
    for (int32_t k = 250; k <= 371 && !HasFailure(); k++) {
        expectFloorQuad(objects[k].x, objects[k].z, s);
    }
    ASSERT_FALSE(HasFailure());

    // The finds greet while the counter stays at or above 0.
    for (size_t k = 0; k < found.size() && k < 30; k++) {
        expectCall("KLA_PLAY_WAVE", {5, 1, 1.0, 1.0, 0.0, 0});
    }
    ASSERT_FALSE(HasFailure());

    // Back to front, each object with its own texture and its kind's primitives.
    for (int32_t index : order) {
        const SceneObject& o = table[index];
        const std::vector<double> bind = take("glBindTexture");
        ASSERT_FALSE(HasFailure()) << "before object " << index;
        EXPECT_EQ(bind[1], double(o.texture)) << "object " << index << " drawn out of order or "
                                              << "with another texture";
        EXPECT_TRUE(textureFitsKind(index, o.texture)) << "object " << index;
        const Shape shape = shapeOf(index);
        if (shape.billboard) {
            expectBillboard(o);
        } else {
            expectSolid(o, o.angleY, shape);
        }
        ASSERT_FALSE(HasFailure()) << "object " << index;
    }

    expectCall("glDisable", {GL_TEXTURE_2D});
    expectCall("glutSwapBuffers", {});
    expectCall("glPopMatrix", {});
    EXPECT_EQ(at, recordedCalls.size()) << "more calls after the frame: " << callNames(at, 6);

    // The frame's lasting effects: the finds, and the spin of every drawn egg and the decoy.
    EXPECT_EQ(game.eggCounter, 30 - static_cast<int32_t>(found.size()));
    for (int32_t i : found) EXPECT_EQ(objects[i].size, 0.0f) << i;
    for (int32_t index : order) {
        if (index <= 30) {
            EXPECT_EQ(objects[index].angleY, static_cast<float>(table[index].angleY - 1.2));
        }
    }
    EXPECT_EQ(objects[49].angleY, static_cast<float>(table[49].angleY + 1.7));
}

} // namespace
