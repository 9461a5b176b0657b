#include "game/display.h"

#include "game/egg.h"
#include "game/flower.h"
#include "game/game_state.h"
#include "game/scene_layout.h"
#include "game/scene_passes.h"
#include "sound/kla.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

namespace {

// The grass tiles, and the table's last slot, which is never placed and so lies on the centre
// tile with the same picture.
void drawFloor() {
    glBindTexture(GL_TEXTURE_2D, game.texGras2);
    const float s = objects[kFirstTile].size;
    for (int32_t k = kFirstTile; k < kSceneObjectCount; k++) {
        const float x = objects[k].x;
        const float z = objects[k].z;
        glBegin(GL_QUADS);
        glTexCoord2i(0, 1);
        glVertex3f(x - s, 0.0f, z - s);
        glTexCoord2i(0, 0);
        glVertex3f(x - s, 0.0f, z + s);
        glTexCoord2i(1, 0);
        glVertex3f(x + s, 0.0f, z + s);
        glTexCoord2i(1, 1);
        glVertex3f(x + s, 0.0f, z - s);
        glEnd();
    }
}

// What each index range of the scene table is drawn as.
void drawPickedObject(int32_t index) {
    glBindTexture(GL_TEXTURE_2D, objects[index].texture);
    if (index <= kLastEgg || index == kDecoyEgg) {
        EI(index, 0.0f, 0.03f, 16, 16); // eggs and the decoy
    } else if (index < kHareBoard) {
        // never placed
    } else if (index <= kLastTulip) {
        BLUME(index); // the four fixed pictures and the flowers
    } else if (index <= kLastStone) {
        EI(index, 0.0f, 0.0f, 4, 3);
    } else {
        EI(index, 2.0f, 0.05f, 16, 16); // conifers
    }
}

void playEggFoundJingle() {
    KLA_PLAY_WAVE(game.eggFoundWave, 1, 1.0f, 1.0f, 0.0f, nullptr);
}

} // namespace

void DISPLAY() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glLightfv(GL_LIGHT0, GL_POSITION, game.lightPosition);
    glRotatef(game.pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(game.yaw, 0.0f, 1.0f, 0.0f);
    glTranslatef(game.camX, game.camY, game.camZ);

    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

    drawFloor();
    runScenePasses(drawPickedObject, playEggFoundJingle);

    glDisable(GL_TEXTURE_2D);
    glutSwapBuffers();
    glPopMatrix();
}
