// The finale as the timer runs it, tick by tick, through the recording layer: what it asks of
// the sound engine, the console, the clock, the title and the pointer, and in which order.
#include "game/scene_layout.h"
#include "game/timer.h"
#include "tests/game_play/call_recorder.h"
#include "tests/game_play/game_fixture.h"

namespace {

constexpr char kFinalTitle[] = "Alle Eier gefunden! Frohe Ostern w\xFC"
                               "nschen Brumo & KWN.";
constexpr int32_t kBackground = 7, kFinaleWave = 3, kFinaleSound = 12;
constexpr uintptr_t kMusicStart = 0x10000, kMusicBytes = 400000;
constexpr uintptr_t kBackgroundStart = 0x50000;

class FinaleSequence : public FreshGame {
  protected:
    size_t at = 0;

    void SetUp() override {
        FreshGame::SetUp();
        resetRecorder();
        game.windowWidth = 640;
        game.windowHeight = 400;
        DEF_OJ();
        game.backgroundSound = kBackground;
        game.finaleWave = kFinaleWave;
        engineScript.playedSound = kFinaleSound;
        engineScript.backgroundStart = kBackgroundStart;
        // The mouse has moved since the hunt began; the last egg has just been found.
        game.pointerX = 17;
        game.pointerY = 33;
        game.camX = 12.0f;
        game.camZ = -20.0f;
        game.eggCounter = -1;
    }

    // Runs one tick and returns the names of the calls it made, with their arguments.
    std::string tick() {
        const size_t from = recordedCalls.size();
        TIMERFCN(0);
        std::string calls;
        for (size_t i = from; i < recordedCalls.size(); i++) {
            const RecordedCall& call = recordedCalls[i];
            calls += call.name + "(";
            for (size_t k = 0; k < call.numbers.size(); k++) {
                calls += (k ? "," : "") + format(call.numbers[k]);
            }
            calls += call.text.empty() ? ") " : "\"" + call.text + "\") ";
        }
        return calls;
    }

    static std::string format(double value) {
        char text[32];
        snprintf(text, sizeof text, "%g", value);
        return text;
    }
};

TEST_F(FinaleSequence, StartPausesPollsDrainsTheKeysWaitsThenPlays) {
    engineScript.playingCounts = {0, 0, 1};
    EXPECT_EQ(tick(), std::string("glutSetWindowTitle(\"") + kFinalTitle +
                          "\") KLA_SET_SOUNDPAUSED(7,1) "
                          "KLA_GET_PLAYINGSOUNDS(0) rtSleepMs(10) "
                          "KLA_GET_PLAYINGSOUNDS(0) rtSleepMs(10) "
                          "KLA_GET_PLAYINGSOUNDS(1) "
                          "introConsoleDrainKeys() rtSleepMs(100) KLA_PLAY_WAVE(3,1,1,1,0,1) "
                          "glutPostRedisplay() glutTimerFunc(25,0) ");
    EXPECT_EQ(game.finaleSound, kFinaleSound);
    EXPECT_EQ(game.finaleActive, 1);
}

TEST_F(FinaleSequence, PollForAPlayingSoundGivesUpAfterAWhile) {
    // The engine mixed a buffer with nothing playing just after the pause: the count stays 0.
    engineScript.playingCounts = {0};
    tick();
    const std::vector<RecordedCall> polls = callsNamed("KLA_GET_PLAYINGSOUNDS");
    ASSERT_GE(polls.size(), 1u);
    EXPECT_LE(polls.size(), 100u) << "the poll should give up within about a second";
    // Every poll that found nothing playing is followed by 10 ms of sleep; then the finale goes
    // on as usual.
    size_t k = 0;
    while (recordedCalls[k].name != "KLA_GET_PLAYINGSOUNDS") k++;
    for (size_t poll = 0; poll < polls.size(); poll++, k += 2) {
        EXPECT_EQ(recordedCalls[k].name, "KLA_GET_PLAYINGSOUNDS");
        EXPECT_EQ(recordedCalls[k + 1].name, "rtSleepMs");
        EXPECT_EQ(recordedCalls[k + 1].numbers[0], 10.0);
    }
    EXPECT_EQ(callNames(k, 3), "introConsoleDrainKeys rtSleepMs KLA_PLAY_WAVE ");
    EXPECT_EQ(recordedCalls[k + 1].numbers[0], 100.0);
}

TEST_F(FinaleSequence, FlightKeepsTheFinalTitleThenANewHuntWarpsThePointerToItsCentre) {
    engineScript.playingCounts = {1};
    tick();
    engineScript.start = kMusicStart;
    engineScript.end = kMusicStart + kMusicBytes;

    // Until the music has moved, and all through the flight: no title, the pose flies home.
    const std::string flightTick =
        "KLA_GET_SOUNDPOINTERS(12,1,1,1) glutPostRedisplay() glutTimerFunc(25,0) ";
    engineScript.play = kMusicStart;
    EXPECT_EQ(tick(), flightTick);
    int32_t ticks = 0;
    for (uintptr_t played = 8192; game.flightT >= 0.0f; played += 8192, ticks++) {
        ASSERT_LT(ticks, 1000) << "the flight does not end";
        engineScript.play = kMusicStart + played;
        ASSERT_EQ(tick(), flightTick) << "tick " << ticks;
    }
    EXPECT_NEAR(game.camX, 0.0f, 0.5f);
    EXPECT_NEAR(game.camZ, -3.0f, 0.5f);

    // The music's end: the pause, the background rewound and resumed, a new hunt, and the
    // pointer warped to the middle of the window that the new hunt has set.
    engineScript.play = engineScript.end;
    EXPECT_EQ(tick(), "KLA_GET_SOUNDPOINTERS(12,1,1,1) rtSleepMs(1300) "
                      "KLA_GET_SOUNDPOINTERS(7,1,0,0) KLA_SET_SOUNDPOINTERS(7,0,327680,0) "
                      "KLA_SET_SOUNDPAUSED(7,0) glutWarpPointer(320,200) "
                      "glutPostRedisplay() glutTimerFunc(25,0) ");
    const std::vector<RecordedCall> warps = callsNamed("glutWarpPointer");
    ASSERT_EQ(warps.size(), 1u);
    EXPECT_EQ(warps[0].eggCounterAtCall, 30) << "the pointer was warped before the new hunt";
    EXPECT_EQ(warps[0].finaleActiveAtCall, 0);
    EXPECT_EQ(game.flightT, 1.0f);

    // The next tick counts the new hunt's eggs.
    EXPECT_EQ(tick(), "glutSetWindowTitle(\"0 gefundene Eier!    31 Resteier\") "
                      "glutPostRedisplay() glutTimerFunc(25,0) ");
    EXPECT_EQ(callsNamed("glutSetWindowTitle").size(), 2u);
}

} // namespace
