// Sequence-counted records: every field is an atomic, so a copy that races a caller's write
// is merely discarded, never undefined. Release stores after the odd counter and acquire
// loads before the second counter read make a changed field show up as a changed counter.
#include "sound/dsp/master_filter_handover.h"
#include "sound/cpu/device_kernels.h"
#include "sound/dsp/dsp_roles.h"

#include <atomic>

std::mutex klaMasterFilterWriters;

namespace {
struct PublishedFilter {
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> design; // counts designs; a new one clears the mixer's state
    std::atomic<int32_t> enabled;
    std::atomic<float> centreFrequency, rate, octaves, gainDb, amplitude;
    std::atomic<float> a1, a2, b0, b1, b2;
};

// Both live for the whole process: filters keep their settings across KLA_EXIT and KLA_INIT.
PublishedFilter published[KLA_MASTER_FILTER_COUNT];

// Touched only by the thread that runs the mixer.
struct RunningFilter {
    KlaMasterFilter filter;
    uint32_t sequence; // of the published record last copied
    uint32_t design;
};
RunningFilter running[KLA_MASTER_FILTER_COUNT];

const std::memory_order RELEASE = std::memory_order_release;
const std::memory_order ACQUIRE = std::memory_order_acquire;

uint32_t beginWrite(PublishedFilter* p) {
    const uint32_t sequence = p->sequence.load(std::memory_order_relaxed);
    p->sequence.store(sequence + 1, std::memory_order_relaxed);
    return sequence + 2;
}

// False when a caller was writing the record meanwhile.
bool copyPublished(const PublishedFilter& p, uint32_t sequence, KlaMasterFilter* to,
                   uint32_t* design) {
    *design = p.design.load(ACQUIRE);
    to->enabled = p.enabled.load(ACQUIRE);
    to->centreFrequency = p.centreFrequency.load(ACQUIRE);
    to->rate = p.rate.load(ACQUIRE);
    to->octaves = p.octaves.load(ACQUIRE);
    to->gainDb = p.gainDb.load(ACQUIRE);
    to->amplitude = p.amplitude.load(ACQUIRE);
    to->a1 = p.a1.load(ACQUIRE);
    to->a2 = p.a2.load(ACQUIRE);
    to->b0 = p.b0.load(ACQUIRE);
    to->b1 = p.b1.load(ACQUIRE);
    to->b2 = p.b2.load(ACQUIRE);
    return p.sequence.load(ACQUIRE) == sequence;
}

void takeNewSettings(int32_t index) {
    const PublishedFilter& p = published[index];
    RunningFilter& r = running[index];
    const uint32_t sequence = p.sequence.load(ACQUIRE);
    if (sequence == r.sequence || (sequence & 1)) return;
    KlaMasterFilter copy = r.filter;
    uint32_t design = 0;
    if (!copyPublished(p, sequence, &copy, &design)) return;
    if (design != r.design) {
        copy.left = KlaBiquadState{0, 0, 0, 0};
        copy.right = KlaBiquadState{0, 0, 0, 0};
    }
    r.filter = copy;
    r.sequence = sequence;
    r.design = design;
}
} // namespace

void klaPublishMasterFilter(int32_t index, const KlaMasterFilter& designed) {
    std::lock_guard<std::mutex> hold(klaMasterFilterWriters);
    PublishedFilter* p = &published[index];
    const uint32_t done = beginWrite(p);
    p->design.store(p->design.load(std::memory_order_relaxed) + 1, RELEASE);
    p->enabled.store(designed.enabled, RELEASE);
    p->centreFrequency.store(designed.centreFrequency, RELEASE);
    p->rate.store(designed.rate, RELEASE);
    p->octaves.store(designed.octaves, RELEASE);
    p->gainDb.store(designed.gainDb, RELEASE);
    p->amplitude.store(designed.amplitude, RELEASE);
    p->a1.store(designed.a1, RELEASE);
    p->a2.store(designed.a2, RELEASE);
    p->b0.store(designed.b0, RELEASE);
    p->b1.store(designed.b1, RELEASE);
    p->b2.store(designed.b2, RELEASE);
    p->sequence.store(done, RELEASE);
}

void klaPublishMasterFilterEnabled(int32_t index, int32_t enabled) {
    std::lock_guard<std::mutex> hold(klaMasterFilterWriters);
    PublishedFilter* p = &published[index];
    const uint32_t done = beginWrite(p);
    p->enabled.store(enabled, RELEASE);
    p->sequence.store(done, RELEASE);
}

void klaRunMasterFilters(void* buffer, int32_t nBytes) {
    if (!buffer || !klaDeviceKernels.masterFilter) return;
    for (int32_t i = 0; i < KLA_MASTER_FILTER_COUNT; ++i) {
        takeNewSettings(i);
        KlaMasterFilter* filter = &running[i].filter;
        if (filter->enabled != 1 || filter->gainDb == 0.0f) continue;
        klaDeviceKernels.masterFilter(buffer, buffer, filter, nBytes);
    }
}
