// The textures as the game shows them: loaded by TEXTURLADEN and drawn by BLUME, EI and
// DISPLAY under a private X server. Every picture is also saved as a screenshot in the build
// folder, to be looked at.
#include "game/display.h"
#include "game/egg.h"
#include "game/flower.h"
#include "game/game_state.h"
#include "game/input.h"
#include "game/random.h"
#include "game/scene_layout.h"
#include "game/texture_loader.h"
#include "tests/assets/asset_table.h"
#include "tests/game_play/xvfb_session.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kWindow = 512;
constexpr float kSky[3] = {0.2f, 0.6f, 0.7f};

XvfbSession xvfb;

std::string dataPath(const char* file) {
    return std::string(WF_STAGE_DATA) + "/" + file;
}

class GlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(startXvfb(&xvfb, 800, 600), 1) << "Xvfb did not start";
        int argc = 1;
        char name[] = "texture_view_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
        glutInitWindowSize(kWindow, kWindow);
        glutCreateWindow("textures");
        mkdir(WF_SCREENSHOTS, 0755);
    }
    void TearDown() override {
        glutExit();
        stopXvfb(&xvfb);
    }
};

const ::testing::Environment* const glEnvironment =
    ::testing::AddGlobalTestEnvironment(new GlEnvironment);

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // top row first, 3 bytes per pixel
    const uint8_t* at(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * width + x) * 3];
    }
};

// Reads the colour buffer that was just drawn into (top row first) and saves it as a PPM.
Rgb readPixels(GLenum buffer, int width, int height, const std::string& screenshot) {
    Rgb image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width) * height * 3);
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    image.pixels.resize(bottomUp.size());
    for (int y = 0; y < height; y++) {
        std::copy_n(&bottomUp[static_cast<size_t>(height - 1 - y) * width * 3], width * 3,
                    &image.pixels[static_cast<size_t>(y) * width * 3]);
    }
    const std::string path = std::string(WF_SCREENSHOTS) + "/" + screenshot + ".ppm";
    if (FILE* file = fopen(path.c_str(), "wb")) {
        fprintf(file, "P6\n%d %d\n255\n", width, height);
        fwrite(image.pixels.data(), 1, image.pixels.size(), file);
        fclose(file);
    }
    return image;
}

uint32_t loadTexture(const char* file) {
    const uint32_t name = TEXTURLADEN(dataPath(file).c_str());
    EXPECT_NE(name, 0u) << file;
    return name;
}

void clearToSky() {
    glClearColor(kSky[0], kSky[1], kSky[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void beginTexturedDrawing(uint32_t texture) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
}

// The picture as drawn over the sky, from the texels the loader produced, in one of four
// orientations (picture coordinates: x from the left, y from the top).
enum class Orientation { Upright, Mirrored, UpsideDown, Turned };

std::vector<double> expectedOverSky(const TextureTexels& t, Orientation orientation) {
    std::vector<double> out(static_cast<size_t>(t.width) * t.height * 3);
    for (int y = 0; y < t.height; y++) {
        for (int x = 0; x < t.width; x++) {
            int px = x, py = y;
            if (orientation == Orientation::Mirrored || orientation == Orientation::Turned) {
                px = t.width - 1 - x;
            }
            if (orientation == Orientation::UpsideDown || orientation == Orientation::Turned) {
                py = t.height - 1 - y;
            }
            // Texel row 0 is the picture's top, and each row runs from right to left.
            const uint8_t* texel =
                t.texels + (static_cast<size_t>(py) * t.width + (t.width - 1 - px)) * 4;
            const double alpha = texel[3] / 255.0;
            for (int c = 0; c < 3; c++) {
                out[(static_cast<size_t>(y) * t.width + x) * 3 + c] =
                    texel[c] * alpha + kSky[c] * 255.0 * (1.0 - alpha);
            }
        }
    }
    return out;
}

double meanDifference(const Rgb& drawn, const std::vector<double>& expected) {
    double sum = 0;
    for (size_t i = 0; i < drawn.pixels.size(); i++) sum += fabs(drawn.pixels[i] - expected[i]);
    return sum / drawn.pixels.size();
}

class GameDrawing : public ::testing::Test {
  protected:
    void SetUp() override {
        game = GameState{};
        for (SceneObject& o : objects) o = SceneObject{};
    }
};

// A billboard exactly filling the viewport, texel for pixel: what BLUME shows must be the
// picture the right way up and the right way round.
TEST_F(GameDrawing, BillboardsShowTheirPicturesUprightAndNotMirrored) {
    for (const TextureAsset& asset : kTextureAssets) {
        if (!isBillboard(asset.use)) continue;
        SCOPED_TRACE(asset.file);
        TextureTexels texels;
        ASSERT_EQ(readTextureTexels(dataPath(asset.file).c_str(), &texels), kTextureRead);
        const uint32_t texture = loadTexture(asset.file);

        glViewport(0, 0, asset.width, asset.height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, 0, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        clearToSky();
        beginTexturedDrawing(texture);
        objects[kHareBoard] = SceneObject{};
        objects[kHareBoard].size = 2.0f;
        game.yaw = 0.0f;
        BLUME(kHareBoard);
        glDisable(GL_TEXTURE_2D);
        glFinish();
        const std::string name = std::string("billboard-") + asset.file;
        const Rgb drawn = readPixels(GL_BACK, asset.width, asset.height, name);

        const double upright = meanDifference(drawn, expectedOverSky(texels, Orientation::Upright));
        for (Orientation other :
             {Orientation::Mirrored, Orientation::UpsideDown, Orientation::Turned}) {
            const double wrong = meanDifference(drawn, expectedOverSky(texels, other));
            EXPECT_LT(upright * 2.0, wrong) << "orientation " << static_cast<int>(other);
        }
        EXPECT_LT(upright, 3.0) << "the drawn billboard differs from the picture";
        freeTextureTexels(&texels);
    }
}

// Every egg texture on a big egg seen from the front, tinted as the game tints eggs: the
// pattern must stay light enough for the tint to show.
TEST_F(GameDrawing, EggTexturesWrapTheEggAndTakeItsTint) {
    for (const TextureAsset& asset : kTextureAssets) {
        if (asset.use != TextureUse::EggPattern && asset.use != TextureUse::BillboardAndEgg) {
            continue;
        }
        SCOPED_TRACE(asset.file);
        const uint32_t texture = loadTexture(asset.file);
        glViewport(0, 0, kWindow, kWindow);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.2, 1.2, -1.2, 1.2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        clearToSky();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        beginTexturedDrawing(texture);
        SceneObject& egg = objects[0];
        egg = SceneObject{};
        egg.size = 1.0f;
        egg.green = 0.85f;
        egg.blue = 0.55f;
        EI(0, 0.0f, 0.03f, 16, 16);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glFinish();
        const Rgb drawn = readPixels(GL_BACK, kWindow, kWindow, std::string("egg-") + asset.file);

        // Inside the egg's outline (the middle third of the picture), mostly light and warm.
        double red = 0, blue = 0;
        int count = 0;
        for (int y = kWindow / 3; y < kWindow * 2 / 3; y++) {
            for (int x = kWindow * 2 / 5; x < kWindow * 3 / 5; x++) {
                red += drawn.at(x, y)[0];
                blue += drawn.at(x, y)[2];
                count++;
            }
        }
        EXPECT_GT(red / count, 150.0) << "too dark for the egg's colour to show";
        EXPECT_GT(red / count, blue / count + 40.0) << "the egg's tint does not show";
    }
}

// Whole frames drawn by DISPLAY at the start of a hunt: the garden with its floor, flowers,
// stones, conifers and eggs, seen from the home pose and from a raised, turned pose.
TEST_F(GameDrawing, WholeFramesShowTheGarden) {
    game.texNarzise4 = loadTexture("Narzise4.bmp");
    game.texBuntei = loadTexture("Buntei.bmp");
    game.texGras2 = loadTexture("Gras2.bmp");
    game.texTux = loadTexture("Tux.bmp");
    game.texKroBl = loadTexture("Kro_bl.bmp");
    game.texTulpe = loadTexture("Tulpe.bmp");
    game.texTulpe2 = loadTexture("Tulpe2.bmp");
    game.texNadeln = loadTexture("Nadeln.bmp");
    game.texMauer = loadTexture("Mauer.bmp");
    game.texHase = loadTexture("Hase.bmp");
    game.texOstern = loadTexture("Ostern.bmp");
    seedRandom(2024);
    game.windowWidth = kWindow;
    game.windowHeight = kWindow * 3 / 4;
    DEF_OJ();
    // A showcase in front of the start point: one egg of each kind, a stone and a conifer.
    const uint32_t eggTextures[4] = {game.texNarzise4, game.texHase, game.texBuntei, game.texTux};
    for (int k = 0; k < 4; k++) {
        SceneObject& egg = objects[k];
        egg.x = -2.4f + 1.6f * k;
        egg.z = -5.0f;
        egg.texture = eggTextures[k];
    }
    objects[kFirstStone].x = -7.0f;
    objects[kFirstStone].z = -14.0f;
    objects[kFirstConifer].x = 9.0f;
    objects[kFirstConifer].z = -26.0f;

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(kSky[0], kSky[1], kSky[2], 1.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_LIGHTING);
    WINDOWRESHAPE(game.windowWidth, game.windowHeight);

    struct Pose {
        const char* name;
        float pitch, yaw;
    };
    const Pose poses[] = {
        {"frame-home", 10.0f, 0.0f}, {"frame-turned", 4.0f, 35.0f}, {"frame-left", 6.0f, -30.0f}};
    for (const Pose& pose : poses) {
        SCOPED_TRACE(pose.name);
        game.pitch = pose.pitch;
        game.yaw = pose.yaw;
        DISPLAY();
        const Rgb frame = readPixels(GL_BACK, game.windowWidth, game.windowHeight, pose.name);
        // The lower third is the meadow: mostly green.
        int green = 0, lower = 0;
        for (int y = frame.height * 2 / 3; y < frame.height; y++) {
            for (int x = 0; x < frame.width; x++) {
                const uint8_t* p = frame.at(x, y);
                green += p[1] > p[0] && p[1] > p[2];
                lower++;
            }
        }
        EXPECT_GT(green, lower / 2) << "the floor is not green";
        // Above the horizon the sky shows between the trees.
        int sky = 0;
        for (int x = 0; x < frame.width; x++) {
            const uint8_t* p = frame.at(x, 0);
            sky += abs(p[0] - 51) <= 3 && abs(p[1] - 153) <= 3 && abs(p[2] - 178) <= 3;
        }
        EXPECT_GT(sky, frame.width / 10) << "no sky above the garden";
    }
}

} // namespace
