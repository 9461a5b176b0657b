// The ten master filters' settings, handed from the callers' threads to the mixer without a
// lock the mixer could wait for. Callers publish complete settings under a lock of their own;
// each record carries a sequence counter that is odd while a caller writes it. The mixer
// copies a record only when the counter shows it complete and unchanged during the copy;
// otherwise it runs its last complete copy for this buffer and looks again at the next.
// The filter states belong to the mixer's copies.
#pragma once
#include "sound/dsp/master_filter.h"

#include <mutex>

// Taken by callers while they publish; never by the mixer.
extern std::mutex klaMasterFilterWriters;

// A new design: the mixer runs it from a cleared state.
void klaPublishMasterFilter(int32_t index, const KlaMasterFilter& designed);
void klaPublishMasterFilterEnabled(int32_t index, int32_t enabled);
