/*
 * Runs the finale: startFinale saves the viewer's pose relative to home, pauses the background
 * sound, waits briefly for the engine to report a playing sound, discards queued keys and starts
 * the finale wave. flyFinale then runs on each later tick; it reads the finale sound's start, play
 * and end positions and passes them to advanceFlight, which moves the pose from the saved offsets
 * toward home as flightT falls. Once the play position reaches the end, startNewHunt restarts the
 * background music, calls DEF_OJ, leaves the finale and puts flightT back to 1. beginFlight has to
 * run before advanceFlight, because the flight is computed only from the offsets it stores.
 */
#include "game/finale.h"

#include "game/game_state.h"
#include "game/intro_console.h"
#include "game/scene_layout.h"
#include "game/window_title.h"
#include "runtime/sleep.h"
#include "sound/kla.h"

#include <GL/freeglut.h>

namespace {

constexpr char kFinalTitle[] = "Alle Eier gefunden! Frohe Ostern w\xFC"
                               "nschen Brumo & KWN.";
constexpr int32_t kPollIntervalMs = 10;
// The engine may already have mixed a buffer without any playing sound, after which its count
// stays 0 until something plays; the finale must go on regardless.
constexpr int32_t kMaxPlayingPolls = 30;
constexpr int32_t kPauseBeforeMusicMs = 100;
constexpr int32_t kPauseAfterMusicMs = 1300;

// Copies the background sound's start position into its play position, so the resumed music begins
// from its start.
void rewindBackgroundMusic() {
    void* start = nullptr;
    KLA_GET_SOUNDPOINTERS(game.backgroundSound, &start, nullptr, nullptr);
    KLA_SET_SOUNDPOINTERS(game.backgroundSound, nullptr, start, nullptr);
}

// Holds the last frame for 1300 ms before the hunt restarts; flightT goes back to 1 so that the
// next flight starts from the full offset.
void startNewHunt() {
    rtSleepMs(kPauseAfterMusicMs);
    rewindBackgroundMusic();
    KLA_SET_SOUNDPAUSED(game.backgroundSound, 0);
    DEF_OJ();
    game.finaleActive = 0;
    game.flightT = 1.0f;
    glutWarpPointer(game.pointerX, game.pointerY);
}

} // namespace

void beginFlight() {
    game.pitchGain = 0.0f;
    game.yawGain = 0.0f;
    game.walkStep = 0.0f;
    game.finaleActive = 1;
    game.flightOffsetX = game.camX - kHomeCamX;
    game.flightOffsetPitch = game.pitch - kHomePitch;
    game.flightOffsetZ = game.camZ - kHomeCamZ;
    // Example: yaw 30 gives an offset of -330, so the flight turns back through 330 degrees. Yaw 0
    // is not positive and gives +360.
    game.flightOffsetYaw = game.yaw > 0.0f ? game.yaw - 360.0f : game.yaw + 360.0f;
}

int32_t advanceFlight(uintptr_t start, uintptr_t play, uintptr_t end) {
    // The step is derived from how far the music has already moved. Example: if the first check
    // finds the play position a tenth of the way in, the step is 0.1 * 1.63 = 0.163. If play still
    // equals start, the step stays 0 and is computed again on the next tick. An empty sound (end
    // <= start) gives step 1, so the flight ends in one tick.
    if (game.flightStep == 0.0f) {
        if (end > start) {
            const uint32_t played = static_cast<uint32_t>(play - start);
            const uint32_t length = static_cast<uint32_t>(end - start);
            game.flightStep =
                static_cast<float>(static_cast<double>(played) / length * kFlightSpeedFactor);
        } else {
            game.flightStep = 1.0f;
        }
    }
    // Stops decrementing once flightT is negative, so flightT ends at most one step below 0 and
    // the pose stays there until the music ends.
    if (game.flightT >= 0.0f) game.flightT = game.flightT - game.flightStep;
    const double t = game.flightT;
    game.camX = static_cast<float>(t * game.flightOffsetX + kHomeCamX);
    game.pitch = static_cast<float>(t * game.flightOffsetPitch + kHomePitch);
    game.camZ = static_cast<float>(t * game.flightOffsetZ + kHomeCamZ);
    // Yaw has no home term because home yaw is 0. At t = 1, yaw ± 360 points the same way the
    // viewer faced.
    game.yaw = static_cast<float>(t * game.flightOffsetYaw);
    return play >= end ? 1 : 0;
}

void startFinale() {
    beginFlight();
    SETZETITEL(kFinalTitle);
    KLA_SET_SOUNDPAUSED(game.backgroundSound, 1);
    // Waits at most 30 polls of 10 ms, about 300 ms, for a playing sound, then goes on either way.
    for (int32_t poll = 0; poll < kMaxPlayingPolls && KLA_GET_PLAYINGSOUNDS() == 0; poll++) {
        rtSleepMs(kPollIntervalMs);
    }
    introConsoleDrainKeys();
    rtSleepMs(kPauseBeforeMusicMs);
    // The handle lands in game.finaleSound, which flyFinale reads on every following tick.
    KLA_PLAY_WAVE(game.finaleWave, 1, 1.0f, 1.0f, 0.0f, &game.finaleSound);
}

void flyFinale() {
    void* start = nullptr;
    void* play = nullptr;
    void* end = nullptr;
    KLA_GET_SOUNDPOINTERS(game.finaleSound, &start, &play, &end);
    const int32_t musicOver =
        advanceFlight(reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(play),
                      reinterpret_cast<uintptr_t>(end));
    if (musicOver) startNewHunt();
}
