// The listener and a sound's position handed to a mixer on another thread: every buffer is
// mixed with one whole setting, never the forward of one call with the up of another, nor
// half of a position (run under ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <stdint.h>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "sound/core/spatial_settings.h"
#include "sound/core/tables.h"

namespace {

TEST(SpatialConcurrency, TheMixerTakesEachListenerAndPositionWhole) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 256), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_NONE);
    std::vector<int16_t> loud(2 * 4410, 12000);
    int32_t wave = makeWave(loud);
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    ASSERT_EQ(KLA_SET_SOUNDPOSITION(sound, 1.0f, 0.0f, 0.0f), 1);
    // Two listeners that both have the sound at their right: facing -z with +y up, and facing
    // +z upside down. Forward of one with up of the other puts it at the left. Likewise the
    // sound moves between (1, 0, 0) and (5, 0, 0), both at the right; any mixture of the two
    // is at the right too, so the position's test is that nothing else goes wrong.
    const float origin[3] = {0, 0, 0};
    const float forwardA[3] = {0, 0, -1}, upA[3] = {0, 1, 0};
    const float forwardB[3] = {0, 0, 1}, upB[3] = {0, -1, 0};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> changes{0};
    std::thread writer([&] {
        for (int64_t i = 0; !stop.load(); ++i) {
            bool a = i % 2 == 0;
            KLA_SET_LISTENER(origin, a ? forwardA : forwardB, a ? upA : upB);
            KLA_SET_SOUNDPOSITION(sound, a ? 1.0f : 5.0f, 0.0f, 0.0f);
            changes.fetch_add(1);
        }
    });
    while (changes.load() < 1) std::this_thread::yield();
    plug.clear();
    // At least 3000 buffers, and on until the writer has changed both settings 100,000
    // times meanwhile (a busy machine may keep it waiting), within a bound.
    int64_t leftHeard = 0, rightHeard = 0;
    int64_t first = changes.load();
    for (int32_t b = 0; b < 300000 && (b < 3000 || changes.load() - first < 100000); ++b) {
        plug.pump(1);
        if (b % 100 == 99) {
            std::vector<int16_t> out = capturedSamples(plug);
            for (size_t i = 0; i + 1 < out.size(); i += 2) {
                leftHeard += out[i] != 0;
                rightHeard += out[i + 1] != 0;
            }
            plug.clear();
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_GE(changes.load() - first, 100000) << "the writer ran beside the mixer";
    EXPECT_EQ(leftHeard, 0) << "a buffer was mixed with a listener made of two calls";
    EXPECT_GT(rightHeard, 0);
    KLA_DESTROY_SOUND(&sound);
    const float forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    KLA_SET_LISTENER(origin, forward, up);
    KLA_SET_DISTANCEMODEL(KLA_DISTANCE_INVERSE_CLAMPED);
    closeEngine();
}

// A write in progress (an odd sequence count) is never read: the mixer keeps its last whole
// reading, and takes the new one once the write has ended. White-box: the test stands in for
// a writer caught halfway.
TEST(SpatialConcurrency, AWriteInProgressLeavesTheLastWholeReading) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 256), 1);
    std::vector<int16_t> quiet(2 * 100, 100);
    int32_t wave = makeWave(quiet);
    int32_t sound = -1;
    ASSERT_EQ(KLA_CREATE_SOUND(wave, &sound), 1);
    ASSERT_EQ(KLA_SET_SOUNDPOSITION(sound, 1.0f, 2.0f, 3.0f), 1);
    KlaPlacement* placement = &klaSoundAt(sound)->placement;
    KlaPlacementView view;
    klaReadPlacement(placement, &view);
    EXPECT_EQ(view.positioned, 1);
    EXPECT_EQ(view.position[0], 1.0f);

    uint32_t sequence = placement->sequence.load();
    placement->sequence.store(sequence + 1); // a writer has begun
    placement->position[0].store(7.0f);
    klaReadPlacement(placement, &view);
    EXPECT_EQ(view.position[0], 1.0f) << "half a write was read";
    EXPECT_EQ(view.position[2], 3.0f);
    placement->position[2].store(9.0f);
    placement->sequence.store(sequence + 2); // and has ended
    klaReadPlacement(placement, &view);
    EXPECT_EQ(view.position[0], 7.0f);
    EXPECT_EQ(view.position[2], 9.0f);
    KLA_DESTROY_SOUND(&sound);
    closeEngine();
}

} // namespace
