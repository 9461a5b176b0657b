/*
 * Moves stereo gain changes smoothly over a few milliseconds of frames. klaPlanRamp is called for
 * each mixed block. When the target changes, it starts a new ramp from the gain reached so far and
 * hands the caller a step; after mixing, the caller advances the ramp with klaAdvanceRamp. done
 * and length are stored last, done with release order, so readers that load done with acquire also
 * see the gains written before it.
 */
#include "sound/core/gain_ramp.h"

namespace {

// Linear interpolation by done/length: done 0 gives from, and done at or past length gives to;
// e.g. 0.0 to 1.0 at 60 of 240 gives 0.25.
float along(float from, float to, int32_t done, int32_t length) {
    if (done >= length) return to;
    return from + (to - from) * (static_cast<float>(done) / static_cast<float>(length));
}

} // namespace

int32_t klaRampFrames(int32_t rate) {
    // Five milliseconds rounded to the nearest frame: 44100 Hz gives (220500+500)/1000 = 221
    // frames, clamped between 1 and kKlaMaxRampFrames.
    int64_t frames = (static_cast<int64_t>(rate) * 5 + 500) / 1000;
    if (frames < 1) return 1;
    if (frames > kKlaMaxRampFrames) return kKlaMaxRampFrames;
    return static_cast<int32_t>(frames);
}

void klaSettleRamp(KlaGainRamp* ramp, float left, float right) {
    ramp->fromLeft.store(left, std::memory_order_relaxed);
    ramp->fromRight.store(right, std::memory_order_relaxed);
    ramp->toLeft.store(left, std::memory_order_relaxed);
    ramp->toRight.store(right, std::memory_order_relaxed);
    ramp->length.store(1, std::memory_order_relaxed);
    ramp->done.store(1, std::memory_order_release);
}

bool klaPlanRamp(KlaGainRamp* ramp, float left, float right, bool enabled, int32_t length,
                 KlaRampStep* step) {
    // The plain load skips the exchange when fresh is already 0; the exchange clears the flag, so
    // only one call sees it set.
    bool fresh = ramp->fresh.load(std::memory_order_relaxed) != 0 &&
                 ramp->fresh.exchange(0, std::memory_order_acq_rel) != 0;
    float toLeft = ramp->toLeft.load(std::memory_order_relaxed);
    float toRight = ramp->toRight.load(std::memory_order_relaxed);
    int32_t done = ramp->done.load(std::memory_order_relaxed);
    int32_t running = ramp->length.load(std::memory_order_relaxed);
    if (!enabled || fresh) {
        // With ramps off or a fresh flag, the gain jumps straight to the target; settling is
        // skipped when the ramp already rests there.
        if (toLeft != left || toRight != right || done < running) klaSettleRamp(ramp, left, right);
        return false;
    }
    if (toLeft != left || toRight != right) {
        float fromLeft = ramp->fromLeft.load(std::memory_order_relaxed);
        float fromRight = ramp->fromRight.load(std::memory_order_relaxed);
        // The new ramp starts where the old one had got to, so a target change in the middle of a
        // ramp does not make the gain jump.
        ramp->fromLeft.store(along(fromLeft, toLeft, done, running), std::memory_order_relaxed);
        ramp->fromRight.store(along(fromRight, toRight, done, running), std::memory_order_relaxed);
        ramp->toLeft.store(left, std::memory_order_relaxed);
        ramp->toRight.store(right, std::memory_order_relaxed);
        ramp->length.store(length, std::memory_order_relaxed);
        ramp->done.store(0, std::memory_order_release);
        done = 0;
        running = length;
    }
    if (done >= running) return false;
    step->from[0] = ramp->fromLeft.load(std::memory_order_relaxed);
    step->from[1] = ramp->fromRight.load(std::memory_order_relaxed);
    step->to[0] = left;
    step->to[1] = right;
    step->done = done;
    step->length = running;
    return true;
}

void klaAdvanceRamp(KlaGainRamp* ramp, const KlaRampStep& step, int32_t frames) {
    int32_t done = step.done + frames;
    ramp->done.store(done > step.length ? step.length : done, std::memory_order_release);
}

bool klaRampRunning(const KlaGainRamp* ramp) {
    return ramp->done.load(std::memory_order_acquire) <
           ramp->length.load(std::memory_order_relaxed);
}

bool klaRampAudible(const KlaGainRamp* ramp) {
    return klaRampRunning(ramp) || ramp->toLeft.load(std::memory_order_relaxed) != 0.0f ||
           ramp->toRight.load(std::memory_order_relaxed) != 0.0f;
}

void klaRampGainsNow(const KlaGainRamp* ramp, float gains[2]) {
    int32_t done = ramp->done.load(std::memory_order_acquire);
    int32_t length = ramp->length.load(std::memory_order_relaxed);
    gains[0] = along(ramp->fromLeft.load(std::memory_order_relaxed),
                     ramp->toLeft.load(std::memory_order_relaxed), done, length);
    gains[1] = along(ramp->fromRight.load(std::memory_order_relaxed),
                     ramp->toRight.load(std::memory_order_relaxed), done, length);
}
