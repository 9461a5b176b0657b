/*
 * Paces a playback thread against the monotonic clock. Frame n is due at startSeconds + n / rate,
 * framesWritten counts what was handed on, and the thread may run at most aheadFrames ahead of
 * that. Every adjustment moves only startSeconds, so the count of frames written is never lost.
 */
#include "plugins/common/wall_pacer.h"

#include <time.h>

double pacerNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

// Frames the clock has played since the schedule began.
double clockFrames(const WallPacer* pacer, double now) {
    return (now - pacer->startSeconds) * pacer->rate;
}

} // namespace

void pacerReset(WallPacer* pacer, double now, int32_t rate, int32_t periodFrames,
                int64_t aheadFrames) {
    pacer->startSeconds = now;
    pacer->framesWritten = 0;
    // A rate or period of zero or less becomes 1, so the divisions below never divide by zero.
    pacer->rate = rate > 0 ? rate : 1;
    pacer->periodFrames = periodFrames > 0 ? periodFrames : 1;
    pacerSetAhead(pacer, aheadFrames);
}

void pacerSetAhead(WallPacer* pacer, int64_t aheadFrames) {
    pacer->aheadFrames = aheadFrames > 0 ? aheadFrames : pacer->periodFrames;
}

double pacerWaitSeconds(WallPacer* pacer, double now) {
    double ahead = static_cast<double>(pacer->framesWritten) - clockFrames(pacer, now);
    if (ahead < -static_cast<double>(pacer->aheadFrames)) {
        // The start moves so that the clock equals what was written, dropping the backlog.
        pacer->startSeconds = now - static_cast<double>(pacer->framesWritten) / pacer->rate;
        return 0.0;
    }
    double excess = ahead - static_cast<double>(pacer->aheadFrames);
    // At rate 48000 with aheadFrames 4096, 10000 frames written and 4000 played, ahead is 6000 and
    // excess is 1904, so the wait is about 0.0397 s.
    return excess > 0.0 ? excess / pacer->rate : 0.0;
}

void pacerWrote(WallPacer* pacer, int64_t frames) {
    if (frames > 0) pacer->framesWritten += frames;
}

void pacerDropLead(WallPacer* pacer, double now) {
    double ahead = static_cast<double>(pacer->framesWritten) - clockFrames(pacer, now);
    if (ahead <= static_cast<double>(pacer->aheadFrames)) return;
    pacer->startSeconds =
        now - static_cast<double>(pacer->framesWritten - pacer->aheadFrames) / pacer->rate;
}

void pacerFollowDevice(WallPacer* pacer, int64_t queuedFrames, double now) {
    if (queuedFrames < 0) return;
    double devicePlayed = static_cast<double>(pacer->framesWritten - queuedFrames);
    double lead = devicePlayed - clockFrames(pacer, now);
    if (lead <= 0.0) return;
    // With a 1024-frame period, at most 1.024 frames of drift are taken per call.
    double cap = pacer->periodFrames * 0.001;
    if (lead > cap) lead = cap;
    pacer->startSeconds -= lead / pacer->rate;
}

void pacerRefillDevice(WallPacer* pacer, int64_t queuedFrames, double now) {
    if (queuedFrames < 0) return;
    // The clock is set to have played exactly what the device played, that is, written minus
    // queued.
    pacer->startSeconds = now - static_cast<double>(pacer->framesWritten - queuedFrames) /
                                    static_cast<double>(pacer->rate);
}
