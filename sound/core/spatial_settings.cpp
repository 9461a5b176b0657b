// The listener, the distance model, doppler and each sound's placement: the API's setters and
// the mixer's readings (spatial_settings.h).
#include "sound/core/spatial_settings.h"

#include "sound/core/spatial_math.h"
#include "sound/core/tables.h"
#include "sound/kla.h"

#include <float.h>
#include <math.h>

// Keeps writers of the listener and of every placement apart. klaReadPlacement and klaReadListener
// never take this lock; they check the sequence counters instead.
std::mutex klaSpatialLock;

namespace {

constexpr float kDefaultSpeedOfSound = 343.3f; // metres per second in air

// The engine-wide record, written under klaSpatialLock and published through `sequence`.
struct ListenerRecord {
    // Odd while a write is in progress and even between writes. A reader retries when the counter
    // is odd or has changed during its reading.
    std::atomic<uint32_t> sequence{0};
    std::atomic<float> position[3] = {{0.0f}, {0.0f}, {0.0f}};
    // With forward -z and up +y, listenerAxes gives right +x, up +y and back +z, which matches
    // heardListener's defaults below.
    std::atomic<float> forward[3] = {{0.0f}, {0.0f}, {-1.0f}};
    std::atomic<float> up[3] = {{0.0f}, {1.0f}, {0.0f}};
    std::atomic<float> velocity[3] = {{0.0f}, {0.0f}, {0.0f}};
    std::atomic<int32_t> model{KLA_DISTANCE_INVERSE_CLAMPED};
    std::atomic<float> dopplerFactor{0.0f};
    std::atomic<float> speedOfSound{kDefaultSpeedOfSound};
} listener;

// The mixer's last consistent reading of the listener (its own).
KlaListenerView heardListener = {{0, 0, 0}, {1, 0, 0},           {0, 1, 0},
                                 {0, 0, 1}, {0, 0, 0},           KLA_DISTANCE_INVERSE_CLAMPED,
                                 0.0f,      kDefaultSpeedOfSound};

// Makes the counter odd. The release fence keeps the field stores that follow from becoming
// visible before the odd value. A relaxed load is enough because writers hold klaSpatialLock.
void beginWrite(std::atomic<uint32_t>* sequence) {
    sequence->store(sequence->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

// Makes the counter even again. Release order ensures that a reader seeing the new value also sees
// every field store of the write.
void endWrite(std::atomic<uint32_t>* sequence) {
    sequence->store(sequence->load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void store3(std::atomic<float>* to, const float* from) {
    for (int i = 0; i < 3; ++i) to[i].store(from[i], std::memory_order_relaxed);
}

void load3(const std::atomic<float>* from, float* to) {
    for (int i = 0; i < 3; ++i) to[i] = from[i].load(std::memory_order_relaxed);
}

bool finite3(const float* v) {
    return isfinite(v[0]) && isfinite(v[1]) && isfinite(v[2]);
}

float dot(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Scales v to length 1; false for a vector too short (or too long) to have a direction.
bool normalise(float* v) {
    // Example: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A length that is infinite or not
    // a number fails as well.
    float length = sqrtf(dot(v, v));
    if (!(length > 1e-20f) || !isfinite(length)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= length;
    return true;
}

// The listener's axes from forward and up: false when they give no frame (a zero vector, or
// up along forward).
bool listenerAxes(const float* forward, const float* up, float* right, float* trueUp, float* back) {
    // right = forward × up, so normalising it fails when up is zero or parallel to forward. trueUp
    // = right × forward is already unit length because both are unit and perpendicular. Example:
    // forward (0,0,-1) and up (0,1,0) give right (1,0,0), trueUp (0,1,0) and back (0,0,1).
    float f[3] = {forward[0], forward[1], forward[2]};
    if (!normalise(f)) return false;
    cross(f, up, right);
    if (!normalise(right)) return false;
    cross(right, f, trueUp);
    for (int i = 0; i < 3; ++i) back[i] = -f[i];
    return true;
}

// v in the listener's frame (x right, y up, z back).
void toListener(const KlaListenerView& l, const float* v, float* out) {
    // Plain projections onto the three axes. They rely on the axes being orthonormal, as
    // listenerAxes makes them.
    out[0] = dot(v, l.right);
    out[1] = dot(v, l.up);
    out[2] = dot(v, l.back);
}

KlaPlacement* placementOf(int32_t handle) {
    KlaSound* sound = klaValidSound(handle);
    return sound ? &sound->placement : nullptr;
}

// Runs `change` on a valid sound's placement as one published write; false for an invalid
// handle.
template <typename Change> int32_t changePlacement(int32_t handle, Change change) {
    // With the lock held, only one writer at a time can make the counter odd. An invalid handle
    // returns 0 before any write begins.
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    KlaPlacement* placement = placementOf(handle);
    if (!placement) return 0;
    beginWrite(&placement->sequence);
    change(placement);
    endWrite(&placement->sequence);
    return 1;
}

// Negative and not-a-number become 0, +infinity FLT_MAX.
float nonNegative(float value) {
    // The negated test catches negatives and values that are not a number alike.
    if (!(value >= 0.0f)) return 0.0f;
    return value > FLT_MAX ? FLT_MAX : value;
}

} // namespace

// Takes klaSpatialLock itself, a non-recursive std::mutex, so a caller must not already hold it.
// The defaults are published as one sequenced write.
void klaResetPlacement(KlaPlacement* placement) {
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    beginWrite(&placement->sequence);
    placement->positioned.store(0, std::memory_order_relaxed);
    placement->relative.store(0, std::memory_order_relaxed);
    store3(placement->position, zero);
    store3(placement->velocity, zero);
    placement->reference.store(1.0f, std::memory_order_relaxed);
    placement->maximum.store(FLT_MAX, std::memory_order_relaxed);
    placement->rolloff.store(1.0f, std::memory_order_relaxed);
    endWrite(&placement->sequence);
}

void klaReadPlacement(KlaPlacement* placement, KlaPlacementView* view) {
    // A writer holds the record for a handful of stores; a few attempts are plenty, and past
    // them the last reading stands for this buffer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t before = placement->sequence.load(std::memory_order_acquire);
        // An odd counter means a write is under way; the attempt is spent without reading.
        if (before & 1u) continue;
        KlaPlacementView read;
        read.positioned = placement->positioned.load(std::memory_order_relaxed);
        // This path is taken only on the first attempt. It keeps heard's other fields from the
        // last full reading and clears only its positioned flag. Retries take the full path.
        if (read.positioned == 0 && attempt == 0) {
            // The common case, an unpositioned sound: nothing else is needed.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (placement->sequence.load(std::memory_order_relaxed) != before) continue;
            placement->heard.positioned = 0;
            *view = placement->heard;
            return;
        }
        read.relative = placement->relative.load(std::memory_order_relaxed);
        load3(placement->position, read.position);
        load3(placement->velocity, read.velocity);
        read.reference = placement->reference.load(std::memory_order_relaxed);
        read.maximum = placement->maximum.load(std::memory_order_relaxed);
        read.rolloff = placement->rolloff.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Only a reading bracketed by the same even counter replaces heard. Otherwise the next
        // attempt reads again, and after four failures the previous heard is returned.
        if (placement->sequence.load(std::memory_order_relaxed) == before) {
            placement->heard = read;
            break;
        }
    }
    *view = placement->heard;
}

// Uses the same retry scheme as klaReadPlacement, over the whole listener. If every attempt fails,
// or the stored axes give no frame, heardListener from an earlier reading is returned unchanged.
void klaReadListener(KlaListenerView* view) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t before = listener.sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        float position[3], forward[3], up[3], velocity[3];
        load3(listener.position, position);
        load3(listener.forward, forward);
        load3(listener.up, up);
        load3(listener.velocity, velocity);
        int32_t model = listener.model.load(std::memory_order_relaxed);
        float factor = listener.dopplerFactor.load(std::memory_order_relaxed);
        float speedOfSound = listener.speedOfSound.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (listener.sequence.load(std::memory_order_relaxed) != before) continue;
        KlaListenerView read;
        // The setter accepts only frames that work out; this check is for the sake of safety.
        if (!listenerAxes(forward, up, read.right, read.up, read.back)) break;
        for (int i = 0; i < 3; ++i) {
            read.position[i] = position[i];
            read.velocity[i] = velocity[i];
        }
        read.model = model;
        read.dopplerFactor = factor;
        read.speedOfSound = speedOfSound;
        heardListener = read;
        break;
    }
    *view = heardListener;
}

// Works entirely in the listener's frame. The offset from listener to sound gives the distance
// gain. Its x component divided by the distance is the pan side. Both velocities projected on the
// offset give the doppler ratio.
void klaSpatialEffect(const KlaListenerView& l, const KlaPlacementView& p, int32_t channels,
                      KlaSpatialEffect* effect) {
    // The sound as seen from the listener, in the listener's frame.
    float offset[3];
    float soundVelocity[3];
    float listenerVelocity[3];
    // The listener's velocity is turned into its own frame, so it shares axes with the offset and
    // the sound's velocity.
    toListener(l, l.velocity, listenerVelocity);
    // For a relative sound, the stored position is taken directly as listener-frame coordinates.
    if (p.relative) {
        for (int i = 0; i < 3; ++i) {
            offset[i] = p.position[i];
            // A relative sound moves with the listener.
            soundVelocity[i] = p.velocity[i] + listenerVelocity[i];
        }
    } else {
        float d[3] = {p.position[0] - l.position[0], p.position[1] - l.position[1],
                      p.position[2] - l.position[2]};
        toListener(l, d, offset);
        toListener(l, p.velocity, soundVelocity);
    }
    float distance = sqrtf(dot(offset, offset));
    // An overflowing distance becomes FLT_MAX, which away below treats like a sound at the
    // listener: centred pan and no doppler.
    if (!isfinite(distance)) distance = FLT_MAX;
    effect->distanceGain = klaDistanceGain(l.model, distance, p.reference, p.maximum, p.rolloff);
    // Mono output keeps both gains at 1; only two channels are panned. Example: offset (1, 0, -1)
    // has distance 1.414 and side 0.707, giving left 0.228 and right 0.974.
    effect->left = effect->right = 1.0f;
    bool away = distance > 0.0f && distance < FLT_MAX;
    if (channels == 2)
        klaEqualPowerGains(away ? offset[0] / distance : 0.0f, &effect->left, &effect->right);
    effect->doppler = 1.0f;
    if (l.dopplerFactor > 0.0f && away) {
        // Along the unit vector from the sound to the listener: -offset / distance.
        float towards = -l.dopplerFactor / distance;
        effect->doppler = klaDopplerRatio(dot(soundVelocity, offset) * towards,
                                          dot(listenerVelocity, offset) * towards, l.speedOfSound);
    }
}

// A null forward or up keeps the stored vector, and a null position keeps the stored position.
int32_t KLA_SET_LISTENER(const float position[3], const float forward[3], const float up[3]) {
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    float f[3], u[3];
    load3(listener.forward, f);
    load3(listener.up, u);
    if (forward)
        for (int i = 0; i < 3; ++i) f[i] = forward[i];
    if (up)
        for (int i = 0; i < 3; ++i) u[i] = up[i];
    float right[3], trueUp[3], back[3];
    // Every check runs before beginWrite, so a rejected frame publishes nothing and the listener
    // stays as it was.
    if ((position && !finite3(position)) || !finite3(f) || !finite3(u) ||
        !listenerAxes(f, u, right, trueUp, back))
        return 0;
    beginWrite(&listener.sequence);
    if (position) store3(listener.position, position);
    store3(listener.forward, f);
    store3(listener.up, u);
    endWrite(&listener.sequence);
    return 1;
}

int32_t KLA_SET_LISTENERVELOCITY(float x, float y, float z) {
    const float v[3] = {x, y, z};
    // Non-finite components are rejected before the lock is taken.
    if (!finite3(v)) return 0;
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    beginWrite(&listener.sequence);
    store3(listener.velocity, v);
    endWrite(&listener.sequence);
    return 1;
}

int32_t KLA_SET_DISTANCEMODEL(int32_t model) {
    // Out-of-range models are clamped rather than rejected. klaDistanceGain gives 1 for any model
    // its switch does not name.
    if (model < KLA_DISTANCE_NONE) model = KLA_DISTANCE_NONE;
    if (model > KLA_DISTANCE_EXPONENT_CLAMPED) model = KLA_DISTANCE_EXPONENT_CLAMPED;
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    beginWrite(&listener.sequence);
    listener.model.store(model, std::memory_order_relaxed);
    endWrite(&listener.sequence);
    return 1;
}

int32_t KLA_GET_DISTANCEMODEL(int32_t* model) {
    // Read without the lock or the sequence, since a single atomic load needs neither.
    if (!model) return 0;
    *model = listener.model.load();
    return 1;
}

int32_t KLA_SET_DOPPLER(float factor, float speedOfSound) {
    // A factor of 0 turns doppler off in klaSpatialEffect. The speed of sound is kept within 0.001
    // ... FLT_MAX, and a value that is not a number becomes 0.001.
    factor = nonNegative(factor);
    if (!(speedOfSound >= 0.001f)) speedOfSound = 0.001f; // also not a number
    if (speedOfSound > FLT_MAX) speedOfSound = FLT_MAX;
    std::lock_guard<std::mutex> guard(klaSpatialLock);
    beginWrite(&listener.sequence);
    listener.dopplerFactor.store(factor, std::memory_order_relaxed);
    listener.speedOfSound.store(speedOfSound, std::memory_order_relaxed);
    endWrite(&listener.sequence);
    return 1;
}

// Only this setter marks a placement as positioned. Until it is called, klaReadPlacement takes its
// unpositioned path, even if a velocity was set.
int32_t KLA_SET_SOUNDPOSITION(int32_t sound, float x, float y, float z) {
    const float v[3] = {x, y, z};
    if (!finite3(v)) return 0;
    return changePlacement(sound, [&](KlaPlacement* p) {
        store3(p->position, v);
        p->positioned.store(1, std::memory_order_relaxed);
    });
}

int32_t KLA_SET_SOUNDVELOCITY(int32_t sound, float x, float y, float z) {
    const float v[3] = {x, y, z};
    if (!finite3(v)) return 0;
    return changePlacement(sound, [&](KlaPlacement* p) { store3(p->velocity, v); });
}

int32_t KLA_SET_SOUNDRELATIVE(int32_t sound, int32_t relative) {
    return changePlacement(sound, [&](KlaPlacement* p) {
        // Any nonzero value is stored as 1.
        p->relative.store(relative != 0 ? 1 : 0, std::memory_order_relaxed);
    });
}

int32_t KLA_SET_SOUNDDISTANCE(int32_t sound, float reference, float maximum, float rolloff) {
    // Negative values and values that are not a number become 0. A reference of 0 then makes the
    // inverse and exponent models give 1 in klaDistanceGain.
    return changePlacement(sound, [&](KlaPlacement* p) {
        p->reference.store(nonNegative(reference), std::memory_order_relaxed);
        p->maximum.store(nonNegative(maximum), std::memory_order_relaxed);
        p->rolloff.store(nonNegative(rolloff), std::memory_order_relaxed);
    });
}
