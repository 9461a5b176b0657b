// Sounds in space: the listener and each sound's placement, written by API callers and read by
// the mixer once per buffer.
//
// Threads: API callers take turns on klaSpatialLock (never taken by the mixer) and publish a
// record through its sequence counter, as the play range is published (tables.h). The mixer
// reads the record between two equal even counts; when a write is in progress it keeps the
// copy it read last and tries again at the next buffer, so it never waits and never sees half
// a position or a frame made of two listeners.
#pragma once
#include <atomic>
#include <mutex>
#include <stdint.h>

extern std::mutex klaSpatialLock;

// What a sound's placement says, as the mixer uses it.
struct KlaPlacementView {
    int32_t positioned; // 0: the sound plays as any unpositioned sound
    int32_t relative;   // position and velocity in the listener's frame, from the listener
    float position[3], velocity[3];
    float reference, maximum, rolloff;
};

// The API's record in a sound: every field is one atomic; `sequence` is odd while a write is
// in progress. `heard` is the mixer's own copy of the last consistent reading.
struct KlaPlacement {
    std::atomic<uint32_t> sequence;
    std::atomic<int32_t> positioned, relative;
    std::atomic<float> position[3], velocity[3];
    std::atomic<float> reference, maximum, rolloff;
    KlaPlacementView heard;
};

// The listener's frame and the engine-wide settings, as the mixer uses them: an orthonormal
// basis (right, up, back = -forward: the listener's x, y and z axes).
struct KlaListenerView {
    float position[3], right[3], up[3], back[3], velocity[3];
    int32_t model;
    float dopplerFactor, speedOfSound;
};

// A sound's placement back to its defaults (unpositioned, world frame, at the origin, still,
// reference 1, maximum FLT_MAX, rolloff 1), for a sound starting in a record. Takes
// klaSpatialLock.
void klaResetPlacement(KlaPlacement* placement);

// The mixer's side. Each reads the record, or on a write in progress keeps the last copy.
void klaReadPlacement(KlaPlacement* placement, KlaPlacementView* view);
void klaReadListener(KlaListenerView* view);

// What space does to one sound in one buffer.
struct KlaSpatialEffect {
    float distanceGain; // 0 ... 1
    float left, right;  // equal-power direction gains (1, 1 on a mono device)
    float doppler;      // frequency ratio, 1 without doppler
};
void klaSpatialEffect(const KlaListenerView& listener, const KlaPlacementView& placement,
                      int32_t channels, KlaSpatialEffect* effect);
