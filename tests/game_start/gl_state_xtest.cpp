// The fixed OpenGL state as start-up leaves it: the real start-up, up to the prompt, runs in
// this process under a private X server with the test plug-in as the sound device, and then
// the GL context is asked what it holds.
#include <gtest/gtest.h>

#include "game/game_state.h"
#include "game/startup.h"
#include "tests/game_play/xvfb_session.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The game's folder with its data, and the test plug-in where the game looks for the engine's
// plug-ins.
fs::path stageTree() {
    const fs::path tree = fs::path(WF_GL_STATE_WORK) / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree / "wiesenfund/data");
    fs::create_directories(tree / "vadazu0.10/lib");
    fs::create_symlink(WF_GL_STATE_TESTPLUG, tree / "vadazu0.10/lib/libplug-alsa.so");
    for (const auto& entry : fs::directory_iterator(WF_GL_STATE_DATA)) {
        fs::create_symlink(entry.path(), tree / "wiesenfund/data" / entry.path().filename());
    }
    return tree / "wiesenfund";
}

void expectFloats(GLenum what, const float* values, int count, const char* name) {
    float got[16] = {};
    glGetFloatv(what, got);
    for (int k = 0; k < count; k++) EXPECT_NEAR(got[k], values[k], 1e-6) << name << "[" << k << "]";
}

void expectLight(GLenum what, const float (&values)[4], const char* name) {
    float got[4] = {};
    glGetLightfv(GL_LIGHT0, what, got);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(got[k], values[k], 1e-6) << name << "[" << k << "]";
}

int integer(GLenum what) {
    GLint value = -1;
    glGetIntegerv(what, &value);
    return value;
}

TEST(StartupGlState, IsTheFixedStateOnceStartUpReachesThePrompt) {
    XvfbSession xvfb;
    ASSERT_EQ(startXvfb(&xvfb, 1280, 800), 1) << "Xvfb did not start";
    const fs::path folder = stageTree();
    ASSERT_EQ(chdir(folder.c_str()), 0);
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    setenv("WIESENFUND_SEED", "20260403", 1);
    char name[] = "wiesenfund";
    char* argv[] = {name, nullptr};
    SPIELVORBEREITUNG(1, argv);

    const float sky[4] = {0.2f, 0.6f, 0.7f, 1.0f};
    expectFloats(GL_COLOR_CLEAR_VALUE, sky, 4, "clear colour");
    const float one = 1.0f;
    expectFloats(GL_DEPTH_CLEAR_VALUE, &one, 1, "clear depth");
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE)) << "every face is drawn";
    EXPECT_EQ(integer(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_EQ(integer(GL_FRONT_FACE), GL_CCW);
    EXPECT_EQ(integer(GL_SHADE_MODEL), GL_SMOOTH);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    expectLight(GL_AMBIENT, {-0.15f, -0.15f, -0.15f, 0.0f}, "ambient");
    expectLight(GL_DIFFUSE, {1.0f, 1.0f, 1.0f, 1.0f}, "diffuse");
    // Given under the identity model-view matrix, so it is stored as given.
    expectLight(GL_POSITION, {1.0f, 0.0f, 1.0f, 1.0f}, "position");
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_EQ(integer(GL_COLOR_MATERIAL_FACE), GL_FRONT);
    EXPECT_EQ(integer(GL_COLOR_MATERIAL_PARAMETER), GL_AMBIENT_AND_DIFFUSE);

    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectFloats(GL_MODELVIEW_MATRIX, identity, 16, "model-view");

    // The buffers were cleared to the sky.
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[0], 51, 1);
    EXPECT_NEAR(pixel[1], 153, 1);
    EXPECT_NEAR(pixel[2], 178.5, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glutExit(); // the game window's connection goes before the server does
    stopXvfb(&xvfb);
}

} // namespace
