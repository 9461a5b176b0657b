// The cost of one game frame on Mesa's software renderer at 960 x 540, against a frame that
// only clears and swaps, and the cost of the frame's ordering and finding alone.
#include "game/display.h"
#include "game/game_state.h"
#include "game/startup.h"
#include "game/input.h"
#include "game/random.h"
#include "game/scene_layout.h"
#include "game/scene_passes.h"
#include "game/texture_loader.h"
#include "tests/game_play/xvfb_session.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr uint32_t kGardenSeed = 20260417;

XvfbSession xvfb;
double clearSwapSeconds = 0.0; // per frame, measured once
double displaySeconds = 0.0;

double clockSeconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double now() {
    return clockSeconds(CLOCK_MONOTONIC);
}

void clearAndSwap() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
    glFinish();
}

void displayFrame() {
    DISPLAY();
    glFinish();
}

template <typename Frame> double secondsPerFrame(Frame frame, int frames) {
    frame();
    const double start = now();
    for (int i = 0; i < frames; i++) frame();
    return (now() - start) / frames;
}

void loadTextures() {
    if (chdir(WF_TEXTURE_DIR) != 0) {
        fprintf(stderr, "no texture folder %s: drawing untextured\n", WF_TEXTURE_DIR);
        return;
    }
    loadGameTextures();
}

// A start garden seen from the home pose; eggs in reach are found by the first frame.
void startGarden() {
    game.windowWidth = kWidth;
    game.windowHeight = kHeight;
    seedRandom(kGardenSeed);
    DEF_OJ();
    displayFrame();
}

// The renderer works on threads of its own, so frames are timed by the wall clock.
void BM_ClearAndSwap(benchmark::State& state) {
    const double start = now();
    for (auto _ : state) clearAndSwap();
    state.counters["fps"] = state.iterations() / (now() - start);
}

// Besides the wall clock: the processor time of the game's own thread (the game code and the
// GL front end) and of all threads (with the renderer's rasterising threads), per frame.
void BM_DisplayFrame(benchmark::State& state) {
    startGarden();
    if (clearSwapSeconds == 0.0) clearSwapSeconds = secondsPerFrame(clearAndSwap, 30);
    const double start = now();
    const double threadStart = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto _ : state) displayFrame();
    const double frames = static_cast<double>(state.iterations());
    displaySeconds = (now() - start) / frames;
    state.counters["fps"] = 1.0 / displaySeconds;
    state.counters["x_clear_swap"] = displaySeconds / clearSwapSeconds;
    state.counters["game_thread_ms"] =
        (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart) / frames * 1e3;
    state.counters["all_threads_ms"] =
        (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) / frames * 1e3;
}

// The same frame squeezed into a 1 x 1 viewport: what is left is the work per vertex and per
// draw (the game's code, the GL front end, the renderer's vertex stage), without the fill.
void BM_DisplayFrameWithoutFill(benchmark::State& state) {
    startGarden();
    glViewport(0, 0, 1, 1);
    const double start = now();
    for (auto _ : state) displayFrame();
    const double seconds = (now() - start) / state.iterations();
    glViewport(0, 0, kWidth, kHeight);
    if (displaySeconds > 0.0) state.counters["share_of_frame"] = seconds / displaySeconds;
}

void BM_ScenePassesOnly(benchmark::State& state) {
    startGarden();
    if (displaySeconds == 0.0) displaySeconds = secondsPerFrame(displayFrame, 20);
    const double start = now();
    for (auto _ : state) benchmark::DoNotOptimize(runScenePasses(nullptr, nullptr));
    const double passSeconds = (now() - start) / state.iterations();
    state.counters["share_of_frame"] = passSeconds / displaySeconds;
}

BENCHMARK(BM_ClearAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayFrameWithoutFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScenePassesOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startXvfb(&xvfb, 1920, 1080)) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    int glutArgc = 1;
    char name[] = "bench_display";
    char* glutArgv[] = {name, nullptr};
    glutInit(&glutArgc, glutArgv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    glutInitWindowSize(kWidth, kHeight);
    glutCreateWindow("bench_display");
    WINDOWRESHAPE(kWidth, kHeight);
    setFixedGlState();
    loadTextures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glutExit();
    stopXvfb(&xvfb);
    return 0;
}
