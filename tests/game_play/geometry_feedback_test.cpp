// The solids and billboards as real OpenGL receives them: vertices captured in feedback mode
// under a private X server and mapped back to world coordinates.
#include "game/egg.h"
#include "game/flower.h"
#include "game/input.h"
#include "tests/game_play/game_fixture.h"
#include "tests/game_play/xvfb_session.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <math.h>
#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
// With the ortho box spanning 200 units over 200 pixels, one pixel equals one world unit. Window
// coordinates minus 100 therefore give world x and y.
constexpr int kViewport = 200; // world units span [-100, 100] on every axis

struct FeedbackVertex {
    double x, y, z;    // world coordinates
    double r, g, b, a; // colour
    double s, t;       // texture coordinate
};

// A single server for the whole test binary, started and stopped by the environment below.
XvfbSession xvfb;

// Gives every test a current GL context: one hidden GLUT window under the private server. The
// feedback capture and the matrix queries need it.
class GlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(startXvfb(&xvfb, 640, 480), 1) << "Xvfb did not start";
        int argc = 1;
        char name[] = "geometry_feedback_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(320, 240);
        glutCreateWindow("geometry");
    }
    void TearDown() override {
        glutExit(); // close the connection before the server goes away
        stopXvfb(&xvfb);
    }
};

// Registering at static initialisation makes gtest run SetUp before the first test and TearDown
// after the last.
const ::testing::Environment* const glEnvironment =
    ::testing::AddGlobalTestEnvironment(new GlEnvironment);

// Runs draw() in feedback mode under an orthographic identity view and returns every vertex
// of every polygon it produced.
template <typename Draw> std::vector<FeedbackVertex> capture(Draw draw) {
    // In GL_3D_COLOR_TEXTURE mode each vertex takes 11 floats: three window coordinates, four
    // colour values and four texture values. If the buffer overflows, the count returned on
    // leaving feedback mode is negative.
    static GLfloat buffer[1 << 18];
    glViewport(0, 0, kViewport, kViewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-100, 100, -100, 100, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glFeedbackBuffer(sizeof buffer / sizeof buffer[0], GL_3D_COLOR_TEXTURE, buffer);
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of floats written.
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<FeedbackVertex> vertices;
    EXPECT_GT(used, 0) << "feedback buffer overflow or nothing drawn";
    for (GLint k = 0; k < used;) {
        // Only polygons are parsed. Any other token would leave k misaligned, so parsing stops at
        // the first one.
        const GLint token = static_cast<GLint>(buffer[k++]);
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const GLint count = static_cast<GLint>(buffer[k++]);
        // Texture s and t are divided by q, the fourth texture value.
        for (GLint v = 0; v < count; v++, k += 11) {
            const GLfloat* f = &buffer[k];
            // Window coordinates back to world: x and y shift by the half viewport, depth
            // maps [0, 1] onto z = 100 ... -100.
            vertices.push_back({f[0] - 100.0, f[1] - 100.0, 100.0 - 200.0 * f[2], f[3], f[4], f[5],
                                f[6], f[7] / f[10], f[8] / f[10]});
        }
    }
    return vertices;
}

// Distance from the object's vertical axis in the floor plane; height is ignored.
double groundRadius(const FeedbackVertex& v, const SceneObject& o) {
    return hypot(v.x - o.x, v.z - o.z);
}

// Vertices grouped by height (to 1e-3), each with its largest distance from the axis.
std::map<long, double> ringsByHeight(const std::vector<FeedbackVertex>& vertices,
                                     const SceneObject& o) {
    std::map<long, double> rings;
    for (const FeedbackVertex& v : vertices) {
        // Vertices of one latitude share a height, so rounding to thousandths gathers each ring
        // under one key.
        const long key = lround(v.y * 1000.0);
        rings[key] = std::max(rings[key], groundRadius(v, o));
    }
    return rings;
}

double radiusAtHeight(const std::map<long, double>& rings, double y) {
    auto it = rings.find(lround(y * 1000.0));
    // A height with no ring gives -1, which fails any radius expectation.
    if (it == rings.end()) return -1.0;
    return it->second;
}

class Geometry : public FreshGame {};

// Without stretch, the poles lie at y minus and plus the size. With y = 0.4167 and size 0.5, they
// are at -0.0833 and 0.9167, and ring k sits at y - cos(k*pi/16)*size.
TEST_F(Geometry, EggStandsPointedEndUpWithTheRingsOfTheWorkedExample) {
    SceneObject& egg = objects[3];
    egg.x = 10.0f;
    egg.z = -5.0f;
    egg.size = 0.5f;
    egg.y = 0.5f / 1.2f;
    egg.green = 0.25f;
    egg.blue = 0.75f;
    const auto vertices = capture([] { EI(3, 0.0f, 0.03f, 16, 16); });
    ASSERT_FALSE(vertices.empty());

    double low = 1e9, high = -1e9;
    for (const FeedbackVertex& v : vertices) {
        low = std::min(low, v.y);
        high = std::max(high, v.y);
        EXPECT_NEAR(v.r, 1.0, 1e-3);
        EXPECT_NEAR(v.g, 0.25, 1e-3);
        EXPECT_NEAR(v.b, 0.75, 1e-3);
    }
    EXPECT_NEAR(low, -0.0833, 1e-3);
    EXPECT_NEAR(high, 0.9167, 1e-3);

    const auto rings = ringsByHeight(vertices, egg);
    // Sixteen latitude bands give rings k = 0 to 16.
    EXPECT_EQ(rings.size(), 17u);
    // Ring k is scaled by 1 - (k+1)*0.03. The middle ring (k = 8) is 0.5 * 1 * 0.73 = 0.365,
    // narrower than ring 7 at 0.5 * 0.981 * 0.76 ≈ 0.373.
    EXPECT_NEAR(radiusAtHeight(rings, egg.y), 0.365, 1e-3);
    const double latitude7 = egg.y - cos(7 * kPi / 16) * 0.5;
    EXPECT_NEAR(radiusAtHeight(rings, latitude7), 0.5 * sin(7 * kPi / 16) * (1 - 8 * 0.03), 1e-3);
    double widest = 0.0;
    for (const auto& ring : rings) widest = std::max(widest, ring.second);
    EXPECT_NEAR(widest, radiusAtHeight(rings, latitude7), 1e-6);
    EXPECT_NEAR(radiusAtHeight(rings, low), 0.0, 1e-4);
    EXPECT_NEAR(radiusAtHeight(rings, high), 0.0, 1e-4);
    // Pointed end up: each ring above the middle is narrower than its mirror below.
    for (int k = 1; k < 8; k++) {
        // The taper grows with k, so ring 16-k above the middle is narrower than ring k below it.
        const double below = radiusAtHeight(rings, egg.y - cos(k * kPi / 16) * 0.5);
        const double above = radiusAtHeight(rings, egg.y + cos(k * kPi / 16) * 0.5);
        EXPECT_GT(below, above) << "latitude " << k;
    }
    // The texture's t = 1 row lies at the bottom pole, t = 0 at the top one.
    for (const FeedbackVertex& v : vertices) {
        if (fabs(v.y - low) < 1e-4) {
            EXPECT_NEAR(v.t, 1.0, 1e-4);
        }
        if (fabs(v.y - high) < 1e-4) {
            EXPECT_NEAR(v.t, 0.0, 1e-4);
        }
    }
}

// Column angles are read with atan2(dx, dz), which measures from +z towards +x. Removing the spin
// should leave multiples of 2*pi/16.
TEST_F(Geometry, SpinTurnsTheEggAboutItsVerticalAxis) {
    SceneObject& egg = objects[0];
    egg.size = 0.5f;
    egg.y = 0.5f / 1.2f;
    egg.angleY = -33.6f;
    const auto vertices = capture([] { EI(0, 0.0f, 0.03f, 16, 16); });
    // Column i sits at ground angle phi_i + angleY, measured from +z towards +x.
    const double spin = -33.6 * kPi / 180.0;
    int checked = 0;
    for (const FeedbackVertex& v : vertices) {
        // Pole vertices sit on the axis, where the angle is undefined.
        if (groundRadius(v, egg) < 0.05) continue;
        const double angle = atan2(v.x - egg.x, v.z - egg.z) - spin;
        const double column = angle / (2 * kPi / 16);
        EXPECT_NEAR(column, lround(column), 2e-3) << v.x << " " << v.z;
        // Texture column s = i / 16 follows the same angle.
        const double s = fmod(column / 16 + 2.0, 1.0);
        // At the seam, s may be 0 or 1 for the same position.
        EXPECT_TRUE(fabs(v.s - s) < 2e-3 || fabs(v.s - s - 1.0) < 2e-3 ||
                    fabs(v.s - s + 1.0) < 2e-3)
            << v.s << " " << s;
        checked += 1;
    }
    // The strip has 16 * 17 * 2 = 544 vertices; 34 are at the poles, leaving 510 to check.
    EXPECT_GT(checked, 400);
}

// Stretch 2 triples the height. With y = 5.5/1.8 ≈ 3.056, the span is ±16.5, giving -13.44 to
// 19.56. Ring 7 sits at 3.056 - 0.195*16.5 ≈ -0.16, with radius 5.5 * 0.981 * (1 - 8*0.05) ≈ 3.24.
TEST_F(Geometry, ConiferIsATallSpindleShowingAConeAboveTheFloor) {
    SceneObject& tree = objects[230];
    tree.x = -20.0f;
    tree.z = 15.0f;
    tree.size = 5.5f;
    tree.y = 5.5f / 1.8f;
    const auto vertices = capture([] { EI(230, 2.0f, 0.05f, 16, 16); });
    double low = 1e9, high = -1e9;
    for (const FeedbackVertex& v : vertices) {
        low = std::min(low, v.y);
        high = std::max(high, v.y);
    }
    EXPECT_NEAR(low, -13.44, 1e-2);
    EXPECT_NEAR(high, 19.56, 1e-2);
    const auto rings = ringsByHeight(vertices, tree);
    const double latitude7 = tree.y - cos(7 * kPi / 16) * 5.5 * 3.0;
    EXPECT_NEAR(latitude7, -0.16, 1e-2);
    EXPECT_NEAR(radiusAtHeight(rings, latitude7), 3.24, 1e-2);
    // Above the floor it narrows all the way to its tip.
    double previous = 1e9;
    for (const auto& ring : rings) {
        // Map keys ascend, so from ring 7 upwards each radius must be smaller than the last.
        if (ring.first < lround(latitude7 * 1000.0)) continue;
        EXPECT_LT(ring.second, previous) << "height " << ring.first / 1000.0;
        previous = ring.second;
    }
}

// Four segments and three bands give a square cross-section at k = 0 to 3, where y -
// 2.8*cos(k*pi/3) is -2.5, -1.1, 1.7 and 3.1. The middle rings reach 2.8 * sin(60°) ≈ 2.42 at
// their corners.
TEST_F(Geometry, WallStoneIsASquareBandBetweenTwoPoints) {
    SceneObject& stone = objects[205];
    stone.x = 3.0f;
    stone.z = 30.0f;
    stone.size = 2.8f;
    stone.y = 0.3f;
    const auto vertices = capture([] { EI(205, 0.0f, 0.0f, 4, 3); });
    const auto rings = ringsByHeight(vertices, stone);
    ASSERT_EQ(rings.size(), 4u);
    EXPECT_NEAR(radiusAtHeight(rings, -2.5), 0.0, 1e-4);
    EXPECT_NEAR(radiusAtHeight(rings, -1.1), 2.42, 1e-2);
    EXPECT_NEAR(radiusAtHeight(rings, 1.7), 2.42, 1e-2);
    EXPECT_NEAR(radiusAtHeight(rings, 3.1), 0.0, 1e-4);
}

// With no taper or stretch, every vertex lies size away from the centre. The bottom pole carries t
// = 1.
TEST_F(Geometry, WithoutTaperOrStretchTheSolidIsASphere) {
    SceneObject& ball = objects[210];
    ball.x = 1.0f;
    ball.y = 2.0f;
    ball.z = 3.0f;
    ball.size = 4.0f;
    const auto vertices = capture([] { EI(210, 0.0f, 0.0f, 16, 16); });
    for (const FeedbackVertex& v : vertices) {
        EXPECT_NEAR(hypot(hypot(v.x - 1.0, v.y - 2.0), v.z - 3.0), 4.0, 2e-3);
        if (v.y < 2.0 - 3.999) {
            EXPECT_NEAR(v.t, 1.0, 1e-4);
        }
    }
}

// The colour set during drawing must not leak into later drawing. The current colour is still
// updated in feedback mode.
TEST_F(Geometry, SolidLeavesTheColourOpaqueWhite) {
    objects[3].size = 0.5f;
    objects[3].green = 0.1f;
    objects[3].blue = 0.2f;
    capture([] { EI(3, 0.0f, 0.03f, 16, 16); });
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    for (GLfloat c : colour) EXPECT_EQ(c, 1.0f);
}

// The lower edge runs along (cos yaw, sin yaw). u is the offset along it and across is the offset
// off it, which must be zero for a flat picture. The edge spans ±size/2 and the height spans 0 to
// size.
TEST_F(Geometry, BillboardStandsOnTheFloorAcrossTheViewDirection) {
    struct Case {
        float yaw;
        double dx, dz; // direction of the billboard's lower edge
    };
    const Case cases[] = {{0.0f, 1.0, 0.0}, {90.0f, 0.0, 1.0}, {-45.0f, sqrt(0.5), -sqrt(0.5)}};
    SceneObject& flower = objects[120];
    flower.x = -6.0f;
    flower.z = 9.0f;
    flower.y = 5.0f; // ignored: billboards stand on the floor
    flower.size = 1.2f;
    for (const Case& c : cases) {
        game.yaw = c.yaw;
        // Blending is switched on beforehand, so the check below shows BLUME switches it off
        // rather than finding it off already.
        glEnable(GL_BLEND);
        const auto vertices = capture([] { BLUME(120); });
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        ASSERT_FALSE(vertices.empty());
        double lowU = 1e9, highU = -1e9, lowY = 1e9, highY = -1e9;
        for (const FeedbackVertex& v : vertices) {
            const double u = (v.x - flower.x) * c.dx + (v.z - flower.z) * c.dz;
            const double across = (v.x - flower.x) * c.dz - (v.z - flower.z) * c.dx;
            EXPECT_NEAR(across, 0.0, 1e-3) << c.yaw;
            lowU = std::min(lowU, u);
            highU = std::max(highU, u);
            lowY = std::min(lowY, v.y);
            highY = std::max(highY, v.y);
            // The picture is stored turned by half a turn: s = 1 on the left, t = 1 below.
            EXPECT_NEAR(v.s, u < 0 ? 1.0 : 0.0, 1e-4);
            // The threshold 0.6 is half of the 1.2 height: the lower corners carry t = 1.
            EXPECT_NEAR(v.t, v.y < 0.6 ? 1.0 : 0.0, 1e-4);
        }
        EXPECT_NEAR(lowU, -0.6, 1e-3) << c.yaw;
        EXPECT_NEAR(highU, 0.6, 1e-3) << c.yaw;
        EXPECT_NEAR(lowY, 0.0, 1e-3) << c.yaw;
        EXPECT_NEAR(highY, 1.2, 1e-3) << c.yaw;
    }
}

// The near plane is 0.1 and the far plane 200. The shorter side spans ±0.02 at the near plane, so
// m[0] = near/right and m[5] = near/top. For example, 300x600 gives right 0.02 and top 0.04.
TEST_F(Geometry, ReshapeKeepsTheShorterSideAtTheFixedFieldOfView) {
    struct Case {
        int width, height;
        double right, top; // frustum extents at the near plane
    };
    const Case cases[] = {
        {960, 540, 960.0 / 540 * 0.02, 0.02}, {300, 600, 0.02, 0.04}, {500, 500, 0.02, 0.02}};
    for (const Case& c : cases) {
        WINDOWRESHAPE(c.width, c.height);
        EXPECT_EQ(game.windowWidth, c.width);
        EXPECT_EQ(game.windowHeight, c.height);
        GLdouble m[16];
        glGetDoublev(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[0], 0.1 / c.right, 1e-6) << c.width << "x" << c.height;
        EXPECT_NEAR(m[5], 0.1 / c.top, 1e-6) << c.width << "x" << c.height;
        EXPECT_NEAR(m[10], -(200.0 + 0.1) / (200.0 - 0.1), 1e-6);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
    }
    // A window without area keeps the last projection.
    WINDOWRESHAPE(0, 0);
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    EXPECT_NEAR(m[0], 0.1 / 0.02, 1e-6);
}

} // namespace
