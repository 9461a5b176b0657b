// The pacing rules of the plug-ins' playback loop, on a simulated clock and device.
#include <gtest/gtest.h>

#include "plugins/common/wall_pacer.h"

namespace {

const int32_t kRate = 44100;
const int32_t kPeriod = 2048;
const int64_t kAhead = 3 * kPeriod;

// A device that plays at rateFactor times real time (0 = takes everything at once) while the
// loop writes one period whenever the pacer allows, checked every millisecond.
struct Simulation {
    double rateFactor;
    double seconds;
    double stallAt = -1.0; // the loop sleeps stallSeconds once at this time
    double stallSeconds = 0.0;
};

struct Outcome {
    int64_t mostAheadOfClock; // frames written beyond the clock's position
    int64_t underruns;        // checks at which a playing device had nothing queued
    int64_t written;
};

Outcome simulate(const Simulation& sim) {
    WallPacer pacer;
    pacerReset(&pacer, 0.0, kRate, kPeriod, kAhead);
    Outcome outcome{0, 0, 0};
    double played = 0.0;
    int32_t stalled = 0;
    const double step = 0.001;
    for (double t = 0.0; t < sim.seconds; t += step) {
        if (sim.rateFactor > 0.0 && outcome.written > 0) {
            played += kRate * sim.rateFactor * step;
            if (played > outcome.written) {
                played = static_cast<double>(outcome.written);
                outcome.underruns++;
            }
        }
        if (!stalled && sim.stallAt >= 0.0 && t >= sim.stallAt) {
            stalled = 1;
            t += sim.stallSeconds;
        }
        // A bounded number of writes per step keeps a pacer that never waits from spinning.
        for (int32_t writes = 0; writes < 8 && pacerWaitSeconds(&pacer, t) <= 0.0; writes++) {
            if (sim.rateFactor > 0.0 && outcome.written - played + kPeriod > kAhead) break;
            outcome.written += kPeriod;
            pacerWrote(&pacer, kPeriod);
            int64_t queued =
                sim.rateFactor > 0.0 ? outcome.written - static_cast<int64_t>(played) : 0;
            pacerFollowDevice(&pacer, queued, t);
        }
        int64_t ahead = outcome.written - static_cast<int64_t>(t * kRate);
        if (ahead > outcome.mostAheadOfClock) outcome.mostAheadOfClock = ahead;
    }
    return outcome;
}

TEST(WallPacer, DeviceThatTakesEverythingIsHeldToTheClock) {
    Outcome outcome = simulate({0.0, 60.0});
    // One minute at most 0.1 % fast, plus the device buffer and one period of granularity.
    EXPECT_LE(outcome.mostAheadOfClock, kAhead + kPeriod + kRate * 60 / 1000);
    EXPECT_GE(outcome.written, static_cast<int64_t>(60.0 * kRate) - kPeriod);
}

TEST(WallPacer, FollowsAFastDeviceWithoutStarvingIt) {
    // A sound card clock 500 ppm fast, played for ten minutes: the clock alone would leave it
    // empty after about five minutes.
    Outcome outcome = simulate({1.0005, 600.0});
    EXPECT_EQ(outcome.underruns, 0);
}

TEST(WallPacer, SlowDeviceSetsThePace) {
    Outcome outcome = simulate({0.999, 60.0});
    EXPECT_EQ(outcome.underruns, 0);
    EXPECT_LE(outcome.written, static_cast<int64_t>(60.0 * 0.999 * kRate) + kAhead + kPeriod);
}

TEST(WallPacer, AfterAStallTheScheduleRestartsInsteadOfRushing) {
    WallPacer pacer;
    pacerReset(&pacer, 10.0, kRate, kPeriod, kAhead);
    pacerWrote(&pacer, kAhead + kPeriod);
    EXPECT_GT(pacerWaitSeconds(&pacer, 10.0), 0.0);
    // Two seconds late: one buffer may go at once, but not the whole two seconds.
    EXPECT_EQ(pacerWaitSeconds(&pacer, 12.0), 0.0);
    int64_t burst = 0;
    while (pacerWaitSeconds(&pacer, 12.0) <= 0.0 && burst < 10 * kRate) {
        pacerWrote(&pacer, kPeriod);
        burst += kPeriod;
    }
    EXPECT_LE(burst, kAhead + kPeriod);
}

// A lost device takes what it held with it: a lead beyond the device buffer no longer holds
// the loop back, while a lead within it still does.
TEST(WallPacer, LostDeviceLeavesNoMoreThanItsBufferAhead) {
    struct Case {
        int64_t writtenAtTen;       // frames written when the device is lost ten seconds in
        double waitAfterNextPeriod; // the loop may go on at once; after one more period:
    };
    const double period = static_cast<double>(kPeriod) / kRate;
    const Case cases[] = {
        {12 * kRate, period},                    // two seconds ahead
        {10 * kRate + kAhead + kPeriod, period}, // a period beyond the buffer
        {10 * kRate + kAhead, period},           // the buffer exactly
        {10 * kRate + kAhead / 2, 0.0},          // within the buffer
        {10 * kRate - kPeriod, 0.0},             // behind the clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writtenAtTen);
        WallPacer pacer;
        pacerReset(&pacer, 0.0, kRate, kPeriod, kAhead);
        pacerWrote(&pacer, c.writtenAtTen);
        pacerDropLead(&pacer, 10.0);
        EXPECT_NEAR(pacerWaitSeconds(&pacer, 10.0), 0.0, 1e-9);
        pacerWrote(&pacer, kPeriod);
        EXPECT_NEAR(pacerWaitSeconds(&pacer, 10.0), c.waitAfterNextPeriod, 1e-9);
    }
}

// A device opened again mid-play brings a buffer of its own: the lead follows it (one period
// when it names none), while the schedule, and with it the clock, stays where it was.
TEST(WallPacer, ANewDeviceBufferSetsTheLeadButNotTheSchedule) {
    struct Case {
        int64_t aheadFrames;  // the new device's buffer
        double waitAfterward; // with a device buffer and a period written at the start
    };
    const double period = static_cast<double>(kPeriod) / kRate;
    const Case cases[] = {
        {kAhead, period},                                                // the same buffer
        {2 * kAhead, 0.0},                                               // a larger one
        {kAhead / 2, static_cast<double>(kAhead / 2 + kPeriod) / kRate}, // a smaller one
        {0, static_cast<double>(kAhead) / kRate},                        // none named: one period
        {-1, static_cast<double>(kAhead) / kRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aheadFrames);
        WallPacer pacer;
        pacerReset(&pacer, 5.0, kRate, kPeriod, kAhead);
        pacerWrote(&pacer, kAhead + kPeriod);
        pacerSetAhead(&pacer, c.aheadFrames);
        EXPECT_NEAR(pacerWaitSeconds(&pacer, 5.0), c.waitAfterward, 1e-9);
        EXPECT_EQ(pacer.framesWritten, kAhead + kPeriod);
        EXPECT_DOUBLE_EQ(pacer.startSeconds, 5.0);
    }
}

// A device that ran dry holds only what it says; the loop fills it again at once, up to its
// buffer and no further, and then goes on at the clock's pace.
TEST(WallPacer, ADeviceThatRanDryIsFilledAgainAtOnce) {
    struct Case {
        int64_t queued;       // what the device holds after the underrun
        int64_t refillFrames; // what the loop may write at once afterwards
    };
    // Off the period grid, so that no case lands on the boundary itself.
    const Case cases[] = {
        {100, 3 * kPeriod},           // nearly empty: the buffer's worth
        {kPeriod + 100, 2 * kPeriod}, // a period: the rest of the buffer
        {kAhead - 100, kPeriod},      // nearly full: one period, as at any time
        {-1, 0},                      // unknown: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        WallPacer pacer;
        pacerReset(&pacer, 0.0, kRate, kPeriod, kAhead);
        // Ten seconds in, a whole buffer and a period ahead of the clock: the loop must wait.
        pacerWrote(&pacer, 10 * kRate + kAhead + kPeriod);
        ASSERT_GT(pacerWaitSeconds(&pacer, 10.0), 0.0);
        pacerRefillDevice(&pacer, c.queued, 10.0);
        int64_t refill = 0;
        while (pacerWaitSeconds(&pacer, 10.0) <= 0.0 && refill < 10 * kRate) {
            pacerWrote(&pacer, kPeriod);
            refill += kPeriod;
        }
        EXPECT_EQ(refill, c.refillFrames);
    }
}

TEST(WallPacer, UnknownQueueLeavesTheClockAlone) {
    WallPacer pacer;
    pacerReset(&pacer, 0.0, kRate, kPeriod, kAhead);
    pacerWrote(&pacer, kAhead + kPeriod);
    double before = pacerWaitSeconds(&pacer, 0.0);
    pacerFollowDevice(&pacer, -1, 0.0);
    EXPECT_DOUBLE_EQ(pacerWaitSeconds(&pacer, 0.0), before);
    EXPECT_NEAR(before, static_cast<double>(kPeriod) / kRate, 1e-9);
}

} // namespace
