// KLA_SET/ENABLE/DISABLE_MASTERFILTER and the mixer's master-filter step.
#include "sound/cpu/device_kernels.h"
#include "sound/core/engine.h"
#include "sound/dsp/dsp_roles.h"
#include "sound/dsp/master_filter_table.h"
#include "sound/kla.h"

// Filters keep their settings across KLA_EXIT and a later KLA_INIT.
KlaMasterFilter klaMasterFilters[KLA_MASTER_FILTER_COUNT];
// Held for a record copy by the caller and for one filter run by the mixer: microseconds.
std::mutex klaMasterFilterLock;

static int32_t validIndex(int32_t index) {
    return klaIsInitialised() && index >= 0 && index < KLA_MASTER_FILTER_COUNT;
}

extern "C" KLA_API int32_t KLA_SET_MASTERFILTER(int32_t index, float centre, float gainDb,
                                                float octaves, int32_t enabled) {
    if (!validIndex(index)) return 0;
    const PlugInRecord* record = klaOpenRecord();
    if (!record) return 0;
    // Design into a copy so that the mixer never sees half-written coefficients.
    KlaMasterFilter designed = {};
    klaDesignMasterFilter(&designed, centre, gainDb, octaves, (float)record->rate);
    designed.enabled = enabled;
    std::lock_guard<std::mutex> hold(klaMasterFilterLock);
    klaMasterFilters[index] = designed;
    return 1;
}

static int32_t setEnabled(int32_t index, int32_t enabled) {
    if (!validIndex(index)) return 0;
    std::lock_guard<std::mutex> hold(klaMasterFilterLock);
    klaMasterFilters[index].enabled = enabled;
    return 1;
}

extern "C" KLA_API int32_t KLA_ENABLE_MASTERFILTER(int32_t index) {
    return setEnabled(index, 1);
}

extern "C" KLA_API int32_t KLA_DISABLE_MASTERFILTER(int32_t index) {
    return setEnabled(index, 0);
}

void klaRunMasterFilters(void* buffer, int32_t nBytes) {
    if (!buffer || !klaDeviceKernels.masterFilter) return;
    for (int32_t i = 0; i < KLA_MASTER_FILTER_COUNT; ++i) {
        std::lock_guard<std::mutex> hold(klaMasterFilterLock);
        KlaMasterFilter* filter = &klaMasterFilters[i];
        if (filter->enabled != 1 || filter->gainDb == 0.0f) continue;
        klaDeviceKernels.masterFilter(buffer, buffer, filter, nBytes);
    }
}
