// The recording layer. These definitions take the place of the libraries' own in the test
// program, so the game's code calls them unchanged.
#include "tests/game_play/call_recorder.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <initializer_list>

#include "game/game_state.h"
#include "game/intro_console.h"
#include "runtime/sleep.h"
#include "sound/kla.h"

// Every call recorded since the last resetRecorder, in order.
std::vector<RecordedCall> recordedCalls;
// The fake engine's answers; tests fill it after resetRecorder, which restores the defaults.
EngineScript engineScript;

namespace {

// KLA_GET_PLAYINGSOUNDS calls answered since the last reset; it is the index into playingCounts.
size_t playingPolls = 0;
constexpr size_t kRunawayPolls = 100000;

// The call also records eggCounter and finaleActive as they are at that moment, so a test can tell
// whether the call came before or after a state change.
void record(const char* name, std::initializer_list<double> numbers, const char* text = "") {
    RecordedCall call;
    call.name = name;
    call.numbers = numbers;
    call.text = text;
    call.eggCounterAtCall = game.eggCounter;
    call.finaleActiveAtCall = game.finaleActive;
    recordedCalls.push_back(call);
}

// Pointers are logged only as present (1) or null (0), so logs never depend on addresses.
double pointer(const void* p) {
    return p ? 1.0 : 0.0;
}

} // namespace

void resetRecorder() {
    recordedCalls.clear();
    // The poll index goes back to 0 together with the script, so a test's playingCounts are
    // answered from their first entry.
    engineScript = EngineScript{};
    playingPolls = 0;
}

std::vector<RecordedCall> callsNamed(const char* name) {
    std::vector<RecordedCall> found;
    for (const RecordedCall& call : recordedCalls) {
        if (call.name == name) found.push_back(call);
    }
    return found;
}

std::string callNames(size_t from, size_t count) {
    std::string names;
    for (size_t i = from; i < recordedCalls.size() && i < from + count; i++) {
        // Each name is followed by a space, the last one too; a range past the end of the log is
        // cut short.
        names += recordedCalls[i].name + " ";
    }
    return names;
}

extern "C" {

// These extern "C" definitions take the real functions' names and signatures, so the game's calls
// reach them. Each one only logs.
void glBegin(GLenum mode) {
    record("glBegin", {double(mode)});
}
void glEnd(void) {
    record("glEnd", {});
}
void glBindTexture(GLenum target, GLuint texture) {
    record("glBindTexture", {double(target), double(texture)});
}
void glBlendFunc(GLenum source, GLenum destination) {
    record("glBlendFunc", {double(source), double(destination)});
}
void glClear(GLbitfield mask) {
    record("glClear", {double(mask)});
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    record("glColor3f", {r, g, b});
}
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    record("glColor4f", {r, g, b, a});
}
void glEnable(GLenum capability) {
    record("glEnable", {double(capability)});
}
void glDisable(GLenum capability) {
    record("glDisable", {double(capability)});
}
void glLightfv(GLenum light, GLenum name, const GLfloat* v) {
    // Four values are read from v, so it must hold at least four.
    record("glLightfv", {double(light), double(name), v[0], v[1], v[2], v[3]});
}
void glPushMatrix(void) {
    record("glPushMatrix", {});
}
void glPopMatrix(void) {
    record("glPopMatrix", {});
}
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    record("glRotatef", {angle, x, y, z});
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    record("glTranslatef", {x, y, z});
}
void glTexCoord2d(GLdouble s, GLdouble t) {
    record("glTexCoord2d", {s, t});
}
void glTexCoord2i(GLint s, GLint t) {
    record("glTexCoord2i", {double(s), double(t)});
}
void glTexEnvf(GLenum target, GLenum name, GLfloat value) {
    record("glTexEnvf", {double(target), double(name), value});
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    record("glVertex3f", {x, y, z});
}

void glutSwapBuffers(void) {
    record("glutSwapBuffers", {});
}
void glutPostRedisplay(void) {
    record("glutPostRedisplay", {});
}
void glutSetWindowTitle(const char* title) {
    record("glutSetWindowTitle", {}, title);
}
void glutWarpPointer(int x, int y) {
    record("glutWarpPointer", {double(x), double(y)});
}
// The callback is dropped and never called. A test runs the timer function itself, once per tick.
void glutTimerFunc(unsigned int ms, void (*)(int), int value) {
    record("glutTimerFunc", {double(ms), double(value)});
}

int32_t KLA_PLAY_WAVE(int32_t wave, int32_t loops, float speed, float volume, float pan,
                      int32_t* sound) {
    record("KLA_PLAY_WAVE", {double(wave), double(loops), speed, volume, pan, pointer(sound)});
    // Every play hands out the same scripted handle; a null sound skips only that write.
    if (sound) *sound = engineScript.playedSound;
    return 1;
}

int32_t KLA_GET_PLAYINGSOUNDS(void) {
    const std::vector<int32_t>& counts = engineScript.playingCounts;
    // A poll without end would hang the test: after this many the fake gives in.
    if (playingPolls >= kRunawayPolls) return 1;
    int32_t count = 0;
    // Call i is answered by entry i and the last entry repeats; e.g. {0, 0, 1} answers 0, 0, 1, 1
    // and so on. An empty list answers 0. Past kRunawayPolls, 1 is returned without logging.
    if (!counts.empty())
        count = counts[playingPolls < counts.size() ? playingPolls : counts.size() - 1];
    playingPolls += 1;
    record("KLA_GET_PLAYINGSOUNDS", {double(count)});
    return count;
}

int32_t KLA_SET_SOUNDPAUSED(int32_t sound, int32_t paused) {
    record("KLA_SET_SOUNDPAUSED", {double(sound), double(paused)});
    return 1;
}

int32_t KLA_GET_SOUNDPOINTERS(int32_t sound, void** start, void** position, void** end) {
    record("KLA_GET_SOUNDPOINTERS",
           {double(sound), pointer(start), pointer(position), pointer(end)});
    // A scripted failure returns 0 before any output is written.
    if (!engineScript.pointersResult) return 0;
    // The background sound is recognised by comparing with game.backgroundSound. It gets only
    // backgroundStart; its position and end are left as the caller had them.
    const bool background = sound == game.backgroundSound;
    if (start) {
        *start =
            reinterpret_cast<void*>(background ? engineScript.backgroundStart : engineScript.start);
    }
    if (position && !background) *position = reinterpret_cast<void*>(engineScript.play);
    if (end && !background) *end = reinterpret_cast<void*>(engineScript.end);
    return 1;
}

int32_t KLA_SET_SOUNDPOINTERS(int32_t sound, void* start, void* position, void* end) {
    // These addresses are logged as numbers, not through pointer(), because tests check the values
    // set; e.g. 327680 is 0x50000.
    record("KLA_SET_SOUNDPOINTERS", {double(sound), double(reinterpret_cast<uintptr_t>(start)),
                                     double(reinterpret_cast<uintptr_t>(position)),
                                     double(reinterpret_cast<uintptr_t>(end))});
    return 1;
}

} // extern "C"

// Only logs, so a test runs without real delays.
void rtSleepMs(int32_t ms) {
    record("rtSleepMs", {double(ms)});
}

void introConsoleDrainKeys() {
    record("introConsoleDrainKeys", {});
}
