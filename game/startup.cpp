// Start-up, strictly in order: plug-in path, window size, random seed, intro console, sound
// engine, sounds, GL window and callbacks, textures, garden, GL state, start prompt, music,
// event loop.
#include "game/startup.h"
#include "game/sound_device_options.h"
#include "game/startup_rules.h"

#include <GL/freeglut.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "game/display.h"
#include "game/game_state.h"
#include "game/input.h"
#include "game/intro_console.h"
#include "game/intro_text.h"
#include "game/random.h"
#include "game/scene_layout.h"
#include "game/sound_assets.h"
#include "game/startup_failure.h"
#include "game/texture_loader.h"
#include "game/timer.h"
#include "game/window_title.h"
#include "runtime/fatal.h"
#include "sound/kla.h"

namespace {

// The engine's output plug-ins, relative to the game's folder, where the game starts (the
// launcher changes into it); the same folder as the run path in game/CMakeLists.txt. The change
// into "data" comes only after the engine runs.
constexpr const char* kPlugInFolder = "../vadazu0.10/lib/";

// Key presses and exposures of the intro console are handled while the game runs, too.
constexpr unsigned int kConsoleServiceMs = 100;

void serviceConsole(int) {
    introConsoleService();
    glutTimerFunc(kConsoleServiceMs, serviceConsole, 0);
}

// Whether the sound's thread runs real-time, which keeps it from gaps on a busy machine.
const char* realtimeText() {
    switch (KLA_GET_PLUGREALTIME()) {
    case KLA_REALTIME_OWN:
        return "ja / yes";
    case KLA_REALTIME_RTKIT:
        return "rtkit";
    case KLA_REALTIME_NONE:
        return "nein / no";
    default:
        return "unbekannt / unknown";
    }
}

// One line on standard error naming the output the engine opened, so that a player whose
// sound goes to the wrong device, or stutters, sees where it goes and at which priority (the
// launcher's --help says how to pick another device); the console keeps its own text.
void reportSoundOutput() {
    fprintf(stderr,
            "Tonausgabe / sound output: %s \"%s\", %d Hz, %s, %d x %d frames, Echtzeit / "
            "real-time: %s\n",
            KLA_GET_PLUGNAME(), KLA_GET_PLUGDEVICE(), KLA_GET_PLUGRATE(),
            KLA_GET_PLUGCHANNELS() == 1 ? "mono" : "stereo", KLA_GET_PLUGBUFFERS(),
            KLA_GET_PLUGFRAMES(), realtimeText());
}

void openGameWindow(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    glutInitWindowSize(game.windowWidth, game.windowHeight);
    glutInitWindowPosition(100, 0);
    glutCreateWindow("Wiesenfund");
    rememberGameWindow();
    SETZETITEL("Wiesenfund");

    glutDisplayFunc(DISPLAY);
    glutMouseFunc(MOUSE);
    glutMotionFunc(MOUSEMOTION);
    glutTimerFunc(0, TIMERFCN, 0);
    glutPassiveMotionFunc(MOTIONPASSIVE);
    glutEntryFunc(ENTRY);
    glutKeyboardFunc(TASTEN);
    glutSpecialFunc(PROCESSSPECIALKEYS);
    glutReshapeFunc(WINDOWRESHAPE);
}

} // namespace

void loadGameTextures() {
    game.texNarzise4 = TEXTURLADEN("Narzise4.bmp");
    game.texBuntei = TEXTURLADEN("Buntei.bmp");
    game.texGras2 = TEXTURLADEN("Gras2.bmp");
    game.texTux = TEXTURLADEN("Tux.bmp");
    game.texKroBl = TEXTURLADEN("Kro_bl.bmp");
    game.texTulpe = TEXTURLADEN("Tulpe.bmp");
    game.texTulpe2 = TEXTURLADEN("Tulpe2.bmp");
    game.texNadeln = TEXTURLADEN("Nadeln.bmp");
    game.texMauer = TEXTURLADEN("Mauer.bmp");
    game.texHase = TEXTURLADEN("Hase.bmp");
    game.texOstern = TEXTURLADEN("Ostern.bmp");
}

void setFixedGlState() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.2f, 0.6f, 0.7f, 1.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_LIGHTING);
    glLightfv(GL_LIGHT0, GL_AMBIENT, game.lightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, game.lightDiffuse);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, game.lightPosition);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
}

void SPIELVORBEREITUNG(int argc, char** argv) {
    KLA_SET_PLUGPATH(kPlugInFolder);
    takeSoundDeviceOptions(&argc, argv);

    int32_t desktopWidth = 0, desktopHeight = 0;
    queryDesktopSize(&desktopWidth, &desktopHeight);
    game.windowWidth = halfDesktopSide(desktopWidth);
    game.windowHeight = halfDesktopSide(desktopHeight);

    seedRandom(startSeed());

    if (!introConsoleOpen()) {
        char report[512];
        snprintf(report, sizeof report,
                 "cannot open the intro console (no X display?) / "
                 "Konsole kann nicht geoeffnet werden (kein X-Display?): %s",
                 introConsoleFailure());
        rtFatal(report);
    }
    introConsoleWrite(introText());

    if (!KLA_INIT(44100, 2, 3, 2048, -1)) {
        const char* plugError = KLA_GET_PLUGERROR();
        stopStartup("Error: kla_Init() !", plugError ? plugError : "");
    }
    reportSoundOutput();

    // A missing folder shows up as the first sound that cannot be loaded.
    if (chdir("data") != 0) {
    }

    game.backgroundSound = SOULADEN("Hintergrund.mp3");
    game.eggFoundWave = WAVLADEN("Eierfund.mp3");
    game.finaleWave = WAVLADEN("Finale.mp3");

    openGameWindow(argc, argv);
    loadGameTextures();
    DEF_OJ();
    setFixedGlState();
}

void SPIELSTART(int argc, char** argv) {
    SPIELVORBEREITUNG(argc, argv);

    // The prompt is read in the console, so it comes to the front until a key is pressed.
    introConsoleRaise();
    introConsoleWrite(startPromptText());
    introConsoleWaitKey();
    char key[16];
    int32_t length = introConsoleTakeKey(key, sizeof key);
    if (isQuitKey(key, length)) {
        introConsoleDrainKeys();
        exit(0);
    }

    KLA_PLAY_SOUND(game.backgroundSound, -1);
    introConsoleLower();
    raiseGameWindow();
    glutWarpPointer(game.pointerX, game.pointerY);
    glutTimerFunc(kConsoleServiceMs, serviceConsole, 0);
    glutMainLoop();
    exit(0);
}
