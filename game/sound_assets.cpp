// Sound loading for start-up: a wave per jingle, a sound of its own for the background music.
#include "game/sound_assets.h"

#include "game/game_state.h"
#include "game/intro_console.h"
#include "game/startup_failure.h"
#include "sound/kla.h"

int32_t WAVLADEN(const char* fileName) {
    const char progress[2] = {static_cast<char>(game.soundProgressChar), 0};
    introConsoleWrite(progress);
    game.soundProgressChar += 1;
    int32_t wave = -1;
    if (!KLA_LOAD_MP3FILE(fileName, &wave, "")) {
        stopStartup("error: kla_Load_MP3File() !", nullptr);
    }
    return wave;
}

int32_t SOULADEN(const char* fileName) {
    int32_t wave = WAVLADEN(fileName);
    int32_t sound = -1;
    if (!KLA_CREATE_SOUND(wave, &sound)) stopStartup("error: kla_Create_Sound() !", nullptr);
    return sound;
}
