// A recording layer in place of OpenGL, GLUT, the sound engine, the sleep and the console's key
// buffer: a test program that links call_recorder.cpp gets every call the game makes to them in
// one log, in order, and the engine answers from a script. Nothing is drawn and nothing plays.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct RecordedCall {
    std::string name;             // "glVertex3f", "KLA_PLAY_WAVE", "rtSleepMs", ...
    std::vector<double> numbers;  // the arguments in order; pointers as 0 (null) or 1
    std::string text;             // the title given to glutSetWindowTitle
    int32_t eggCounterAtCall = 0; // game state when the call was made
    int32_t finaleActiveAtCall = 0;
};

// What the fake engine answers.
struct EngineScript {
    std::vector<int32_t> playingCounts;     // KLA_GET_PLAYINGSOUNDS, one per call; the last repeats
    int32_t playedSound = 12;               // handle KLA_PLAY_WAVE hands out
    int32_t pointersResult = 1;             // result of KLA_GET_SOUNDPOINTERS
    uintptr_t start = 0, play = 0, end = 0; // positions of every sound but the background
    uintptr_t backgroundStart = 0;          // start of game.backgroundSound
};

extern std::vector<RecordedCall> recordedCalls;
extern EngineScript engineScript;

// Empties the log and resets the script.
void resetRecorder();
// The calls named `name`, in order.
std::vector<RecordedCall> callsNamed(const char* name);
// The log's names, one per call, for failure messages.
std::string callNames(size_t from, size_t count);
