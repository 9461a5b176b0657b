/*
 * Holds the underrun count, whether it is known, and the last latency in process-wide atomics that
 * reportReset puts back to their starting values.
 */
#include "plugins/common/output_report.h"

#include <atomic>

namespace {

std::atomic<int32_t> underruns{0};
std::atomic<int32_t> underrunsKnown{1};
std::atomic<double> latencySeconds{-1.0};

} // namespace

void reportReset() {
    underruns.store(0);
    underrunsKnown.store(1);
    latencySeconds.store(-1.0);
}

void reportUnderrun() {
    underruns.fetch_add(1, std::memory_order_relaxed);
}

int32_t reportUnderruns() {
    // After reportUnderrunsUnknown this gives -1 until the next reportReset, whatever the count
    // holds.
    return underrunsKnown.load() ? underruns.load(std::memory_order_relaxed) : -1;
}

void reportUnderrunsUnknown() {
    underrunsKnown.store(0);
}

void reportLatency(double seconds) {
    latencySeconds.store(seconds, std::memory_order_relaxed);
}

double reportedLatency() {
    return latencySeconds.load(std::memory_order_relaxed);
}
