// How the game's music stops and starts again around the finale, measured to the frame in the
// captured output: the music and the jingle are known to the sample (the engine decodes them
// as the game does, and mixes them at speed 1 and full volume), so what is left of the music
// after the jingle is taken out shows its gain frame by frame.
#pragma once
#include "tests/game_play/bot_audio.h"

#include <stdint.h>
#include <vector>

// One change of the music's gain seen in the capture.
struct FadeSeen {
    int64_t from = -1;   // the first frame whose gain differs from the gain before the change
    int64_t frames = 0;  // frames from there until the gain has its new value
    double steepest = 0; // the largest change of gain from one frame to the next
    // The worst step between neighbouring output frames beyond the music's own worst step
    // there, relative to the music's peak around the change, in dB (-200 when none).
    double stepDb = -200.0;
};

// A jingle heard: near which capture frame its frame 0 lies (within a few hundred frames), and
// how many played at once.
struct JingleHeard {
    int64_t near;
    int32_t copies;
};

// The pause: the music (its frame 0 at capture frame musicAt, looping) stops between the last
// of the jingles and the finale's start (near capture frame finaleNear, a little before it is
// fine). The jingles are placed to the frame and taken out first (one that cannot be placed is
// left in). 1 when the last jingle and the pause were found.
int32_t measurePause(const StereoSignal& capture, const StereoSignal& music, int64_t musicAt,
                     const StereoSignal& jingle, const std::vector<JingleHeard>& jingles,
                     int64_t finaleNear, FadeSeen* seen);
// The resume: the music starts again from its frame 0, somewhere in [from, to), over silence.
// 1 when the music was found there.
int32_t measureResume(const StereoSignal& capture, const StereoSignal& music, int64_t from,
                      int64_t to, FadeSeen* seen);
// Index of the first frame with a sample other than 0, -1 if none.
int64_t firstSoundingFrame(const StereoSignal& signal);
