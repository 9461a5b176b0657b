// A file loaded whole into a wave and played as a sound.
#include "play_parts.h"

#include "play_wait.h"
#include "progress.h"
#include "terminal.h"

#include <kla.h>
#include <stdio.h>

namespace {

// The library keeps a loaded file at half of full scale; twice that is the file's own level,
// restored exactly. The listener's --volume is the master volume (see klaplay_main.cpp).
const float kOwnLevel = 2.0f;

// Starts a sound on the wave with the options. Played backwards it starts at the wave's last
// frame (a sound starts at the first one, which would end a backward pass at once); it stays
// paused until its position is set, so that the playback thread never sees it in between.
int32_t startSound(int32_t wave, const KlaplayOptions* o, int32_t* sound) {
    if (!KLA_CREATE_SOUND(wave, sound)) return 0;
    KLA_SET_SOUNDSPEED(*sound, o->speed);
    KLA_SET_SOUNDVOLUME(*sound, kOwnLevel);
    KLA_SET_SOUNDPAN(*sound, o->pan);
    if (o->positioned)
        KLA_SET_SOUNDPOSITION(*sound, o->position[0], o->position[1], o->position[2]);
    KLA_SET_SOUNDPAUSED(*sound, 1);
    KLA_PLAY_SOUND(*sound, o->loops);
    if (o->speed < 0.0f) {
        void* end = nullptr;
        KLA_GET_SOUNDPOINTERS(*sound, nullptr, nullptr, &end);
        KLA_SET_SOUNDPOINTERS(*sound, nullptr, static_cast<char*>(end) - KLA_GET_PLUGFRAMESIZE(),
                              nullptr);
    }
    KLA_SET_SOUNDPAUSED(*sound, 0);
    return 1;
}

} // namespace

KlaplayOutcome klaplayPlayWave(const char* path, const KlaplayProbe* probe,
                               const KlaplayOptions* o) {
    // The library recognises the format by the content and says why when it cannot.
    int32_t wave = -1;
    if (!KLA_LOAD_FILE(path, &wave)) {
        fprintf(stderr, "klaplay: %s: kann nicht geladen werden / cannot be loaded: %s\n", path,
                KLA_GET_LOADERROR());
        return klaplayOutcomeFailed;
    }
    if (klaplayStopSignal()) {
        KLA_DESTROY_WAVE(&wave);
        return klaplayOutcomeQuit;
    }
    int32_t milliseconds = 0;
    KLA_GET_WAVELENGTH(wave, &milliseconds);
    char length[32];
    klaplayFormatTime(milliseconds / 1000.0, length, sizeof length);
    printf("%s: %s, %s\n", path, probe->description, length);
    fflush(stdout);

    int32_t sound = -1;
    if (!startSound(wave, o, &sound)) {
        klaplayFail(path, "kann nicht abgespielt werden", "cannot be played");
        KLA_DESTROY_WAVE(&wave);
        return klaplayOutcomeFailed;
    }
    KlaplayPlaying playing;
    klaplayPlayingStart(&playing, sound, o->loops, milliseconds / 1000.0);
    KlaplayWaitResult result = klaplayWaitWhilePlaying(&playing, o);
    if (result == klaplayWaitEnded) klaplayDrain();
    KLA_DESTROY_SOUND(&sound);
    KLA_DESTROY_WAVE(&wave);
    klaplayEndLine(path, result == klaplayWaitQuit, o->quiet);
    return result == klaplayWaitQuit ? klaplayOutcomeQuit : klaplayOutcomePlayed;
}
