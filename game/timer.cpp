/*
 * Runs every 25 ms: the mouse action, then either the hunt's title or the finale once eggCounter
 * is below 0, then a redraw request and the next tick.
 */
#include "game/timer.h"

#include "game/finale.h"
#include "game/game_state.h"
#include "game/input.h"
#include "game/window_title.h"

#include <GL/freeglut.h>
#include <stdio.h>

namespace {

constexpr unsigned int kTickMs = 25;

} // namespace

void formatHuntTitle(char* text, int32_t size) {
    // eggCounter starts at 30 for 31 eggs, so a counter of 25 shows 5 found and 26 left.
    snprintf(text, size, "%d gefundene Eier!    %d Resteier", 30 - game.eggCounter,
             game.eggCounter + 1);
}

void TIMERFCN(int) {
    MAUSAKTION();
    if (game.eggCounter >= 0) {
        char title[64];
        formatHuntTitle(title, sizeof title);
        SETZETITEL(title);
    } else if (game.finaleActive == 0) {
        startFinale();
    } else {
        flyFinale();
    }
    glutPostRedisplay();
    glutTimerFunc(kTickMs, TIMERFCN, 0);
}
