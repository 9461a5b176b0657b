// A bot plays a whole hunt through X events only: it lays out the same garden with the game's
// own layout code, walks to every egg with the arrow keys and space, reads the counts from the
// window title, sits through the finale, checks the new hunt, tries the mouse, and finally
// listens to what the test plug-in captured: a jingle for every find, then the finale.
// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "game/game_state.h"
#include "game/input.h"
#include "game/scene_layout.h"
#include "game/scene_passes.h"
#include "tests/game_play/bot_audio.h"
#include "tests/game_play/bot_fades.h"
#include "tests/game_play/bot_model.h"
#include "tests/game_play/bot_process.h"
#include "tests/game_play/bot_x11.h"
#include "tests/game_play/xvfb_session.h"

#include <GL/freeglut.h>
#include <math.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kConsoleTitle[] = "Wiesenfund 3D - Konsole / console";
constexpr char kGameTitle[] = "Wiesenfund";
constexpr char kFinalTitle[] = "Alle Eier gefunden! Frohe Ostern w\xFC"
                               "nschen Brumo & KWN.";
constexpr char kFinalTitleUtf8[] = "Alle Eier gefunden! Frohe Ostern w\xC3\xBC"
                                   "nschen Brumo & KWN.";
constexpr int32_t kWindowX = 100; // where start-up places the game window
constexpr int32_t kWindowY = 0;
constexpr int32_t kStartTimeoutMs = 90000;
constexpr int32_t kFindTimeoutMs = 15000;
constexpr double kCloseUpDistance = 7.8;
constexpr int32_t kMaxStepsPerLeg = 4000;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct FindEvent {
    double sent;     // when the last step that led to the find had been sent
    double time;     // when the title showed the find
    int32_t found;   // eggs found in that frame
    int32_t jingles; // of which greeted with the jingle
};

// A garden for the mouse part: after the finale no egg lies within reach of the home position
// or near its edge (the flight may stop a little off home), and one egg can be reached in a
// straight walk that meets no other egg on the way.
int32_t mouseTargetForSeed(uint32_t seed) {
    modelFirstHunt(seed);
    modelNextHunt();
    int32_t target = -1;
    for (int32_t i = kFirstEgg; i <= kLastEgg; i++) {
        if (distanceFromHome(i) < 9.5) return -1;
    }
    for (int32_t i = kFirstEgg; i <= kLastEgg && target < 0; i++) {
        const double d = distanceFromHome(i);
        if (d < 12.0 || d > 30.0) continue;
        bool clear = true;
        for (int32_t k = kFirstEgg; k <= kLastEgg; k++) {
            if (k != i && distanceFromPath(i, k) < 10.0) {
                clear = false;
            }
        }
        if (clear) target = i;
    }
    return target;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The music pauses for the finale after the last jingle and starts again after it: both fade
// over the engine's ramp (5 ms, 221 frames at 44.1 kHz), with no step in the output beyond the
// music's own. Measured to the frame at full rate, with the jingles taken out exactly.
void expectSmooth(const char* what, const FadeSeen& seen) {
    printf("%s at %.3f s: over %lld frames, gain changing by at most %.4f a frame, step beyond "
           "the music's own %.1f dB\n",
           what, seen.from / 44100.0, static_cast<long long>(seen.frames), seen.steepest,
           seen.stepDb);
    EXPECT_LE(seen.steepest, 0.01) << what << ": the gain jumps";
    EXPECT_LE(seen.stepDb, -60.0) << what << ": a click";
}

class HuntBot : public ::testing::Test {
  protected:
    XvfbSession xvfb;
    Display* display = nullptr;
    pid_t gamePid = -1;
    Window gameWindow = 0;
    fs::path work = WF_BOT_WORK;
    std::vector<FindEvent> finds;

    void TearDown() override {
        stopProgram(gamePid);
        if (display) XCloseDisplay(display);
        stopXvfb(&xvfb);
    }

    // The game as installed: executable, data, and the engine with the test plug-in standing
    // in for the sound card.
    void stageGame() {
        fs::remove_all(work / "tree");
        fs::create_directories(work / "tree/wiesenfund/data");
        fs::create_directories(work / "tree/vadazu0.10/lib");
        fs::copy_file(WF_BOT_GAME, work / "tree/wiesenfund/wiesenfund");
        fs::create_symlink(WF_BOT_KLA, work / "tree/vadazu0.10/lib/libkla.so");
        fs::create_symlink(WF_BOT_TESTPLUG, work / "tree/vadazu0.10/lib/libplug-alsa.so");
        for (const auto& entry : fs::directory_iterator(WF_BOT_DATA)) {
            fs::create_symlink(entry.path(),
                               work / "tree/wiesenfund/data" / entry.path().filename());
        }
    }

    void saveScreenshot(const char* name) {
        Picture picture;
        ASSERT_EQ(grabWindow(display, gameWindow, &picture), 1);
        EXPECT_EQ(savePicture(picture, (work / name).string()), 1) << name;
    }

    // Waits for the title of the model's counts; records the find event when there was one.
    // After the last egg the final title takes the counts' place.
    void expectCounts(int32_t found, int32_t jingles, double sent) {
        const std::string expected = game.eggCounter < 0 ? kFinalTitle : modelHuntTitle();
        std::string seen;
        ASSERT_EQ(waitForWindowName(display, gameWindow, expected, kFindTimeoutMs, &seen), 1)
            << "expected \"" << expected << "\", title is \"" << seen << "\"";
        if (found > 0) {
            finds.push_back({sent, now(), found, jingles});
            // Stand still for a frame or two, so that the next find comes a mixing buffer later.
            ASSERT_EQ(waitForTitleWrites(display, gameWindow, 2, kFindTimeoutMs), 1);
        }
    }

    // Turns towards the egg with the arrow keys, then walks with space until it is found,
    // stopping at every step that brings an egg within reach.
    bool closeUpTaken = false;

    void huntEgg(int32_t target) {
        const int32_t turns = modelTurnTowards(target);
        for (int32_t i = 0; i < abs(turns); i++) {
            PROCESSSPECIALKEYS(turns > 0 ? GLUT_KEY_RIGHT : GLUT_KEY_LEFT, 0, 0);
        }
        ASSERT_EQ(sendKeys(turns > 0 ? "Right" : "Left", abs(turns)), 1);
        bool closeUp = !closeUpTaken && groundDistance(target) > kCloseUpDistance + 1.0;
        int32_t legSteps = 0;
        while (objects[target].size != 0.0f) {
            int32_t steps = 0;
            bool reached = false;
            for (;;) {
                TASTEN(' ', 0, 0);
                steps += 1;
                legSteps += 1;
                ASSERT_LT(legSteps, kMaxStepsPerLeg) << "egg " << target << " out of reach";
                if (modelEggInReach()) {
                    reached = true;
                    break;
                }
                if (closeUp && groundDistance(target) < kCloseUpDistance) break;
            }
            ASSERT_EQ(sendKeys("space", steps), 1);
            const double sent = now();
            if (reached) {
                int32_t jingles = 0;
                const int32_t found = modelFindInReach(&jingles);
                expectCounts(found, jingles, sent);
            } else {
                // Standing just outside reach: let a few frames show the egg, then keep it.
                ASSERT_EQ(waitForTitleWrites(display, gameWindow, 3, kFindTimeoutMs), 1);
                saveScreenshot("egg-up-close.png");
                closeUp = false;
                closeUpTaken = true;
            }
        }
    }

    // What the phases hand on to each other.
    uint32_t seed = 4711;
    int32_t mouseTarget = -1;
    std::string wavPath, dumpPath;
    double keyTime = 0, finaleTime = 0, newHuntTime = 0;
    std::vector<MonoSignal> sounds; // jingle, finale, background, decoded as the game does
    std::vector<int64_t> firstSound;
    std::vector<std::vector<int16_t>> soundFrames; // the same, at full rate
    MonoSignal capture, residual;
    // Where each find's jingles (full-rate frames), the finale's end and the background music
    // again (capture indices) were heard.
    std::vector<JingleHeard> jinglesHeard;
    int64_t finaleStartInCapture = -1, finaleEndInCapture = -1, backgroundAgainInCapture = -1;
    int64_t keyInCapture = 0;

    int64_t captureIndex(double t) const {
        return keyInCapture + static_cast<int64_t>((t - keyTime) * kAudioRate);
    }

    // A garden whose new hunt suits the mouse part, the staged game started under a private
    // server with the test plug-in capturing, the prompt answered, the pointer warped.
    void startAtThePrompt() {
        ASSERT_TRUE(fs::exists(WF_BOT_GAME)) << "the game is not built";
        for (; mouseTarget < 0; seed++) mouseTarget = mouseTargetForSeed(seed);
        seed -= 1;
        printf("garden seed %u, mouse target egg %d\n", seed, mouseTarget);

        stageGame();
        ASSERT_EQ(startXvfb(&xvfb, 1920, 1080), 1);
        display = XOpenDisplay(xvfb.display);
        ASSERT_NE(display, nullptr);

        const std::string seedText = std::to_string(seed);
        wavPath = (work / "capture.wav").string();
        dumpPath = (work / "console.txt").string();
        for (const char* old :
             {"capture.wav", "console.txt", "first-frame.png", "egg-up-close.png", "finale.png"}) {
            fs::remove(work / old);
        }
        const EnvSetting settings[] = {{"WIESENFUND_SEED", seedText.c_str()},
                                       {"KLA_TESTPLUG_MODE", "realtime"},
                                       {"KLA_TESTPLUG_WAV", wavPath.c_str()},
                                       {"WIESENFUND_CONSOLE_DUMP", dumpPath.c_str()},
                                       {nullptr, nullptr}};
        gamePid = startProgram((work / "tree/wiesenfund").c_str(), "./wiesenfund", settings,
                               (work / "game.log").c_str());
        ASSERT_GT(gamePid, 0);

        // Start-up ends at the prompt in the intro console.
        const double startDeadline = now() + kStartTimeoutMs / 1000.0;
        while (readFile(dumpPath).find("Press a key!") == std::string::npos) {
            int status = 0;
            ASSERT_EQ(waitpid(gamePid, &status, WNOHANG), 0)
                << "the game ended during start-up:\n"
                << readFile((work / "game.log").string());
            ASSERT_LT(now(), startDeadline) << "no start prompt";
            usleep(20000);
        }
        const Window console = waitForWindowNamed(display, kConsoleTitle, 5000);
        gameWindow = waitForWindowNamed(display, kGameTitle, 5000);
        ASSERT_NE(console, 0u);
        ASSERT_NE(gameWindow, 0u);

        // The model: the same garden, the viewer at home.
        modelFirstHunt(seed);
        ASSERT_EQ(focusWindow(console), 1);
        ASSERT_EQ(sendKeys("Return", 1), 1);
        keyTime = now();

        // The game puts the pointer in the middle of its window; the bot takes it outside, so
        // that the border turning leaves the keyboard's pose alone.
        const double warpDeadline = now() + 10.0;
        for (;;) {
            Window root, child;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                          &mask);
            if (rx == kWindowX + kBotWindowWidth / 2 && ry == kWindowY + kBotWindowHeight / 2) {
                break;
            }
            ASSERT_LT(now(), warpDeadline) << "the pointer was not warped to the window centre";
            usleep(5000);
        }
        ASSERT_EQ(movePointer(1900, 1060), 1);
        ASSERT_EQ(focusWindow(gameWindow), 1);
    }

    // The first frame's finds, a look up and down, then every egg with the keys.
    void huntEveryEgg() {
        int32_t jingles = 0;
        const int32_t foundAtHome = modelFindInReach(&jingles);
        expectCounts(foundAtHome, jingles, keyTime);
        ASSERT_EQ(waitForTitleWrites(display, gameWindow, 2, kFindTimeoutMs), 1);
        saveScreenshot("first-frame.png");

        for (const char* key : {"Up", "Up", "Up", "Down", "Down", "Down"}) {
            PROCESSSPECIALKEYS(key[0] == 'U' ? GLUT_KEY_UP : GLUT_KEY_DOWN, 0, 0);
            ASSERT_EQ(sendKeys(key, 1), 1);
        }

        for (int32_t target = modelNearestEgg(); target >= 0; target = modelNearestEgg()) {
            huntEgg(target);
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(game.eggCounter, -1);
        EXPECT_TRUE(closeUpTaken);
    }

    // The final title in both encodings, the viewer flying home, and after the finale music a
    // new hunt with the counts back at the start and the viewer home again.
    void watchTheFinaleAndTheNewHunt() {
        std::string seen;
        ASSERT_EQ(waitForWindowName(display, gameWindow, kFinalTitle, kFindTimeoutMs, &seen), 1)
            << seen;
        finaleTime = now();
        EXPECT_EQ(windowUtf8Name(display, gameWindow), kFinalTitleUtf8);
        Picture atFinaleStart, flying;
        ASSERT_EQ(grabWindow(display, gameWindow, &atFinaleStart), 1);
        for (;;) {
            ASSERT_EQ(grabWindow(display, gameWindow, &flying), 1);
            if (differingShare(atFinaleStart, flying, 24) > 0.3) break;
            ASSERT_LT(now(), finaleTime + 20.0) << "the view does not move in the finale";
            usleep(100000);
        }
        EXPECT_EQ(savePicture(flying, (work / "finale.png").string()), 1);

        // The audio, decoded as the game decodes it, tells how long the finale lasts.
        const std::string data = WF_BOT_DATA;
        ASSERT_EQ(decodeWithEngine(
                      WF_BOT_TESTPLUG_DIR,
                      {data + "/Eierfund.mp3", data + "/Finale.mp3", data + "/Hintergrund.mp3"},
                      &sounds, &firstSound, &soundFrames),
                  1);
        const double finaleSeconds = sounds[1].samples.size() / kAudioRate;

        modelNextHunt();
        int32_t jingles = 0;
        const int32_t foundAtNewHome = modelFindInReach(&jingles);
        ASSERT_EQ(waitForWindowName(display, gameWindow, modelHuntTitle(),
                                    static_cast<int32_t>((finaleSeconds + 20.0) * 1000), &seen),
                  1)
            << "expected \"" << modelHuntTitle() << "\", title is \"" << seen << "\"";
        newHuntTime = now();
        EXPECT_EQ(foundAtNewHome, 0) << "the seed search should keep home clear";
        EXPECT_GT(newHuntTime - finaleTime, finaleSeconds - 1.0);
    }

    // A held left button walks straight to an egg from home.
    void walkToAnEggWithTheMouse() {
        const int32_t turns = modelTurnTowards(mouseTarget);
        ASSERT_EQ(sendKeys(turns > 0 ? "Right" : "Left", abs(turns)), 1);
        const int32_t centreX = kWindowX + kBotWindowWidth / 2,
                      centreY = kWindowY + kBotWindowHeight / 2;
        ASSERT_EQ(movePointer(centreX, centreY), 1);
        ASSERT_EQ(pressButton(1), 1);
        const double walkStart = now();
        objects[mouseTarget].size = 0.0f;
        game.eggCounter -= 1;
        std::string seen;
        ASSERT_EQ(
            waitForWindowName(display, gameWindow, modelHuntTitle(), kFindTimeoutMs + 30000, &seen),
            1)
            << "walking with the button did not reach egg " << mouseTarget << ": " << seen;
        const double walkSeconds = now() - walkStart;
        ASSERT_EQ(releaseButton(1), 1);
        // At 8 units a second, minus the reach.
        EXPECT_GT(walkSeconds, (distanceFromHome(mouseTarget) - 7.0) / 8.0 * 0.8);
    }

    // The pointer near the border turns the view; in the middle it stays nearly still.
    void turnWithThePointerAtTheBorder() {
        const int32_t centreY = kWindowY + kBotWindowHeight / 2;
        Picture before, after;
        ASSERT_EQ(waitForTitleWrites(display, gameWindow, 4, kFindTimeoutMs), 1);
        ASSERT_EQ(grabWindow(display, gameWindow, &before), 1);
        ASSERT_EQ(waitForTitleWrites(display, gameWindow, 8, kFindTimeoutMs), 1);
        ASSERT_EQ(grabWindow(display, gameWindow, &after), 1);
        EXPECT_LT(differingShare(before, after, 24), 0.05) << "the view moved without input";
        ASSERT_EQ(movePointer(kWindowX + 2, centreY), 1);
        const double turnStart = now();
        for (;;) {
            ASSERT_EQ(grabWindow(display, gameWindow, &after), 1);
            if (differingShare(before, after, 24) > 0.25) break;
            ASSERT_LT(now(), turnStart + 10.0)
                << "the pointer at the border does not turn the view";
            usleep(50000);
        }
        ASSERT_EQ(movePointer(1900, 1060), 1);
    }

    // ESC ends the game with status 0.
    void quitWithEscape() {
        ASSERT_EQ(focusWindow(gameWindow), 1);
        ASSERT_EQ(sendKeys("Escape", 1), 1);
        int status = -1;
        ASSERT_EQ(waitForProgram(gamePid, 20000, &status), 1);
        gamePid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // What was heard. Times map onto the capture through the start of the background music,
    // which began when the bot pressed the key at the prompt.
    void readTheCapture() {
        ASSERT_EQ(readCapture(wavPath, &capture), 1);
        const int64_t musicInCapture = firstAbove(capture, 1e-6f);
        ASSERT_GE(musicInCapture, 0) << "the capture is silent";
        keyInCapture = musicInCapture - firstSound[2] / kAudioDecimation;
    }

    // Each jingle starts between the steps that led to its find and the title that showed it
    // (the capture may run a little behind the clock under load, hence the wider front). A
    // jingle found is taken out of the capture before the next is looked for, so that one
    // still sounding does not stand in for the next. Where nothing was found, nothing sounds
    // like the jingle.
    void hearAJingleForEveryFind() {
        const MonoSignal& jingle = sounds[0];
        const int64_t jingleFrom = firstSound[0] / kAudioDecimation;
        const int64_t jingleLength =
            std::min<int64_t>(static_cast<int64_t>(0.4 * kAudioRate),
                              static_cast<int64_t>(jingle.samples.size()) - jingleFrom);
        residual = capture;
        int32_t jingleEvents = 0;
        for (const FindEvent& find : finds) {
            if (find.jingles == 0) continue;
            jingleEvents += 1;
            int64_t lag = -1;
            const double rho =
                bestCorrelation(residual, jingle, jingleFrom, jingleLength,
                                captureIndex(find.sent - 0.4), captureIndex(find.time + 0.2), &lag);
            printf("find at %.2f s: jingle correlation %.2f at %.2f s\n", find.time - keyTime, rho,
                   (lag - keyInCapture) / kAudioRate);
            EXPECT_GT(rho, 0.35) << "no jingle after the find at " << find.time - keyTime << " s";
            for (int32_t k = 0; k < find.jingles; k++)
                subtractPattern(&residual, jingle, jingleFrom, lag);
            jinglesHeard.push_back({(lag - jingleFrom) * kAudioDecimation, find.jingles});
        }
        EXPECT_GE(jingleEvents, 1);
        for (size_t k = 1; k < finds.size(); k++) {
            const double quietFrom = finds[k - 1].time + 3.0, quietTo = finds[k].time - 1.0;
            if (quietTo - quietFrom < 0.5) continue;
            int64_t lag = -1;
            const double rho =
                bestCorrelation(capture, jingle, jingleFrom, jingleLength, captureIndex(quietFrom),
                                captureIndex(quietTo), &lag);
            EXPECT_LT(rho, 0.2) << "jingle-like sound between finds at "
                                << (lag - keyInCapture) / kAudioRate << " s";
        }
    }

    // The finale starts after the last find (over the last jingles' tails, taken out) and plays
    // to its end; the background music stays paused through the pause after it, then starts
    // again from its beginning with the new hunt.
    void hearTheFinaleThenThePauseThenTheBackground() {
        const MonoSignal& finale = sounds[1];
        const int64_t finaleFrom = firstSound[1] / kAudioDecimation;
        const int64_t second = static_cast<int64_t>(kAudioRate);
        int64_t finaleLag = -1;
        const double finaleStartRho =
            bestCorrelation(residual, finale, finaleFrom, second, captureIndex(finaleTime - 0.5),
                            captureIndex(finaleTime + 1.5), &finaleLag);
        printf("finale correlation %.2f at %.2f s\n", finaleStartRho,
               (finaleLag - keyInCapture) / kAudioRate);
        EXPECT_GT(finaleStartRho, 0.6);
        const int64_t finaleTail = static_cast<int64_t>(finale.samples.size()) - second;
        const int64_t tailExpected = finaleLag + (finaleTail - finaleFrom);
        int64_t tailLag = -1;
        const double finaleEndRho =
            bestCorrelation(capture, finale, finaleTail, second, tailExpected - second / 4,
                            tailExpected + second / 4, &tailLag);
        EXPECT_GT(finaleEndRho, 0.6) << "the finale did not play to its end";

        const int64_t finaleEnd = tailLag + second;
        const MonoSignal& background = sounds[2];
        const int64_t backgroundFrom = firstSound[2] / kAudioDecimation;
        int64_t backgroundLag = -1;
        const double backgroundRho =
            bestCorrelation(capture, background, backgroundFrom, second, finaleEnd,
                            captureIndex(newHuntTime + 0.5) + backgroundFrom, &backgroundLag);
        printf("background again at %.2f s (correlation %.2f), finale over at %.2f s\n",
               (backgroundLag - keyInCapture) / kAudioRate, backgroundRho,
               (finaleEnd - keyInCapture) / kAudioRate);
        EXPECT_GT(backgroundRho, 0.6) << "the background music did not start from its beginning";
        finaleStartInCapture = finaleLag - finaleFrom;
        finaleEndInCapture = finaleEnd;
        backgroundAgainInCapture = backgroundLag - backgroundFrom;
        double pauseEnergy = 0.0;
        const int64_t pauseFrom = finaleEnd + second / 10, pauseTo = backgroundLag - second / 10;
        for (int64_t i = pauseFrom; i < pauseTo; i++) {
            pauseEnergy += double(capture.samples[i]) * capture.samples[i];
        }
        EXPECT_GT(pauseTo - pauseFrom, second) << "no pause between finale and background";
        EXPECT_LT(sqrt(pauseEnergy / std::max<int64_t>(1, pauseTo - pauseFrom)), 1e-3)
            << "the background music sounds during the finale's pause";
    }

    void hearNoClickWhereTheMusicPausesAndResumes() {
        StereoSignal full, jingle, music;
        ASSERT_EQ(readCaptureStereo(wavPath, &full), 1);
        jingle.samples = soundFrames[0];
        music.samples = soundFrames[2];
        const int64_t musicAt = firstSoundingFrame(full) - firstSoundingFrame(music);
        FadeSeen pause, resume;
        ASSERT_EQ(measurePause(full, music, musicAt, jingle, jinglesHeard,
                               (finaleStartInCapture - 40) * kAudioDecimation, &pause),
                  1)
            << "the music's pause under the last jingle was not found";
        ASSERT_EQ(measureResume(full, music, finaleEndInCapture * kAudioDecimation,
                                (backgroundAgainInCapture + kAudioRate) * kAudioDecimation,
                                &resume),
                  1)
            << "the music was not heard again after the finale";
        expectSmooth("pause", pause);
        EXPECT_GE(pause.frames, 200) << "the pause is not faded";
        expectSmooth("resume", resume);
        EXPECT_GE(resume.frames, 200) << "the resume is not faded";
    }
};

// The phases run in order on one game; the first fatal failure ends the run.
TEST_F(HuntBot, PlaysAWholeHuntThenTheFinaleThenANewHunt) {
    startAtThePrompt();
    if (HasFatalFailure()) return;
    huntEveryEgg();
    if (HasFatalFailure()) return;
    watchTheFinaleAndTheNewHunt();
    if (HasFatalFailure()) return;
    walkToAnEggWithTheMouse();
    if (HasFatalFailure()) return;
    turnWithThePointerAtTheBorder();
    if (HasFatalFailure()) return;
    quitWithEscape();
    if (HasFatalFailure()) return;
    readTheCapture();
    if (HasFatalFailure()) return;
    hearAJingleForEveryFind();
    hearTheFinaleThenThePauseThenTheBackground();
    if (HasFatalFailure()) return;
    hearNoClickWhereTheMusicPausesAndResumes();
}

} // namespace
