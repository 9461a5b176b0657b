// KLA_SET/ENABLE/DISABLE_MASTERFILTER: designed on the caller's thread, handed to the mixer
// through master_filter_handover.h.
#include "sound/core/engine.h"
#include "sound/dsp/master_filter_handover.h"
#include "sound/kla.h"

namespace {

// Returns 0 for any index outside 0..9, and for every index before initialisation, so nothing is
// published then.
int32_t validIndex(int32_t index) {
    return klaIsInitialised() && index >= 0 && index < KLA_MASTER_FILTER_COUNT;
}

int32_t setEnabled(int32_t index, int32_t enabled) {
    if (!validIndex(index)) return 0;
    // Leaves the design count unchanged, so the mixer keeps its filter state and only switches the
    // filter on or off.
    klaPublishMasterFilterEnabled(index, enabled);
    return 1;
}

} // namespace

int32_t KLA_SET_MASTERFILTER(int32_t index, float centre, float gainDb, float octaves,
                             int32_t enabled) {
    if (!validIndex(index)) return 0;
    const PlugInRecord* record = klaOpenRecord();
    if (!record) return 0;
    KlaMasterFilter designed = {};
    // Clamps the settings and fixes the coefficients for the open record's rate.
    klaDesignMasterFilter(&designed, centre, gainDb, octaves, static_cast<float>(record->rate));
    designed.enabled = enabled;
    // The mixer takes this design at a later buffer and runs it from a cleared state.
    klaPublishMasterFilter(index, designed);
    return 1;
}

int32_t KLA_ENABLE_MASTERFILTER(int32_t index) {
    return setEnabled(index, 1);
}

int32_t KLA_DISABLE_MASTERFILTER(int32_t index) {
    return setEnabled(index, 0);
}
