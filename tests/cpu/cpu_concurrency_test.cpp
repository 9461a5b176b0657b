// Threads that ask for the clock rate while it is still being measured all get one answer.
#include "sound/kla.h"
#include "tests/support/loud_skip.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CpuConcurrency, ClockRateQueriesWaitForTheOneMeasurement) {
    if (!ISTSC()) WF_SKIP("no time-stamp counter");
    std::vector<int32_t> seen(4, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = MHZ(); });
    for (std::thread& t : threads) t.join();
    for (int32_t mhz : seen) {
        EXPECT_GT(mhz, 0);
        EXPECT_EQ(mhz, seen[0]);
    }
}

} // namespace
