// Gain ramps: a change of a voice's gains (volume, pan, mute, pause, stop) or of the master
// volume is heard as a straight line from the old gains to the new ones over a few
// milliseconds, instead of as a step at a buffer boundary.
//
// Threads: a ramp belongs to the mixer, which alone moves it. An API caller only raises
// `fresh` (a sound starting from its beginning takes its gains at once) and may ask whether
// the voice is still heard.
#pragma once
#include <atomic>
#include <stdint.h>

struct KlaGainRamp {
    std::atomic<int32_t> fresh; // set by the API: the next buffer takes the gains as they are
    std::atomic<float> fromLeft, fromRight; // gains where the running ramp started
    std::atomic<float> toLeft, toRight;     // gains it ends on, and the settled gains
    std::atomic<int32_t> done;              // frames of the ramp played; >= length: settled
    std::atomic<int32_t> length;
};

// One buffer's view of a ramp.
struct KlaRampStep {
    float from[2], to[2];
    int32_t done, length;
};

// Ramp length in frames at a device rate: 5 ms, rounded (221 frames at 44,100 Hz), at least
// 1 and at most kKlaMaxRampFrames.
constexpr int32_t kKlaMaxRampFrames = 1024;
int32_t klaRampFrames(int32_t rate);

// The mixer's decision for one buffer whose gains should be (left, right). Without ramps, or
// for a fresh voice, the gains are taken at once. A new target starts a ramp of `length`
// frames from wherever the running one stands. True when a ramp runs in this buffer (*step
// then describes it).
bool klaPlanRamp(KlaGainRamp* ramp, float left, float right, bool enabled, int32_t length,
                 KlaRampStep* step);
// After a buffer: `frames` more of the ramp were played.
void klaAdvanceRamp(KlaGainRamp* ramp, const KlaRampStep& step, int32_t frames);
// Ends any ramp at once on (left, right).
void klaSettleRamp(KlaGainRamp* ramp, float left, float right);
// True while the voice is heard or fading: a ramp runs, or it ends on gains other than 0.
bool klaRampAudible(const KlaGainRamp* ramp);
// The gains reached: where the running ramp stands, else the settled gains.
void klaRampGainsNow(const KlaGainRamp* ramp, float gains[2]);
// True while a ramp runs.
bool klaRampRunning(const KlaGainRamp* ramp);
