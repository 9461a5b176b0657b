// The runtime support the engine stands on: files, clock, threads, libraries, fatal report.
#include "runtime/clock.h"
#include "runtime/dynlib.h"
#include "runtime/fatal.h"
#include "runtime/file.h"
#include "runtime/sleep.h"
#include "runtime/thread.h"
#include "runtime/wake.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>

namespace {

std::string scratchPath(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

TEST(RuntimeFiles, CreateWriteReadLengthAndDelete) {
    std::string path = scratchPath("rt_file");
    rtFileDelete(path.c_str());
    EXPECT_EQ(rtFileExists(path.c_str()), 0);
    EXPECT_EQ(rtFileOpenRead(path.c_str()), -1);

    int32_t file = rtFileCreateExclusive(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_EQ(rtFileCreateExclusive(path.c_str()), -1) << "the name is taken";
    EXPECT_EQ(rtFileWriteAt(file, 0, "abcdef", 6), 6);
    EXPECT_EQ(rtFileAppend(file, "gh", 2), 2);
    EXPECT_EQ(rtFileWriteAt(file, 1, "B", 1), 1);
    EXPECT_EQ(rtFileLength(file), 8);
    rtFileClose(file);

    file = rtFileOpenRead(path.c_str());
    ASSERT_GE(file, 0);
    char buffer[16] = {};
    EXPECT_EQ(rtFileReadAt(file, 5, buffer, 10), 3) << "short at the end";
    EXPECT_EQ(std::string(buffer, 3), "fgh");
    EXPECT_EQ(rtFileReadAt(file, 0, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "aB");
    EXPECT_EQ(rtFileReadAt(file, 100, buffer, 4), 0);
    EXPECT_EQ(rtFileReadAt(file, -1, buffer, 4), -1);
    rtFileClose(file);

    int64_t length = 0;
    void* all = rtFileReadAll(path.c_str(), 1024, &length);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(std::string(static_cast<char*>(all)), "aBcdefgh");
    free(all);
    EXPECT_EQ(rtFileReadAll(path.c_str(), 4, &length), nullptr) << "above the size limit";

    file = rtFileCreate(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_EQ(rtFileLength(file), 0) << "create truncates";
    rtFileClose(file);
    EXPECT_EQ(rtFileDelete(path.c_str()), 1);
    EXPECT_EQ(rtFileExists(path.c_str()), 0);
    EXPECT_EQ(rtFileDelete(path.c_str()), 0);
}

TEST(RuntimeClock, AdvancesAndSleepsLastAtLeastTheirTime) {
    double first = rtClockSeconds();
    double later = first;
    while (later == first) later = rtClockSeconds();
    EXPECT_GT(later, first);
    double beforeSleep = rtClockSeconds();
    rtSleepMs(20);
    EXPECT_GE(rtClockSeconds() - beforeSleep, 0.019);
}

void addOne(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
}

TEST(RuntimeThreads, StartAndJoin) {
    std::atomic<int> counter{0};
    RtThread threads[4];
    for (RtThread& t : threads) ASSERT_EQ(rtThreadStart(&t, addOne, &counter), 1);
    for (RtThread& t : threads) EXPECT_EQ(rtThreadJoin(&t), 1);
    EXPECT_EQ(counter.load(), 4);
    EXPECT_EQ(rtThreadJoin(&threads[0]), 0) << "joined already";
}

TEST(RuntimeLibraries, OpenLookUpAndReportFailures) {
    EXPECT_EQ(rtDynLibOpen("/nonexistent/libnothing.so"), nullptr);
    EXPECT_NE(std::string(rtDynLibError()), "");
    void* maths = rtDynLibOpen("libm.so.6");
    ASSERT_NE(maths, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(rtDynLibSymbol(maths, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(rtDynLibSymbol(maths, "no_such_symbol_here"), nullptr);
    rtDynLibClose(maths);
}

TEST(RuntimeFatal, ReportsAndExitsWithStatusOne) {
    EXPECT_EXIT(rtFatal("reading texture"), ::testing::ExitedWithCode(1),
                "Fatal error: reading texture");
}

// True once thread `tid` of this process sleeps in the kernel's futex call (what
// /proc/self/task/<tid>/syscall shows while a thread is blocked in a system call).
bool sleepsInFutex(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return false;
    long number = -1;
    const bool read = fscanf(file, "%ld", &number) == 1;
    fclose(file);
    return read && number == SYS_futex;
}

// A wait that stands for "never" here (about 24 days), so that only what the case is about
// can end it.
const int32_t kForeverMs = INT32_MAX;
// How long the test waits for a wait that should end; far more than a loaded machine needs,
// far less than kForeverMs.
const double kGenerousSeconds = 20.0;

struct WaitCase {
    const char* what;
    int32_t wordAtStart;
    int32_t waitWhile; // the value the waiter waits on
    int32_t limitMs;
    bool wake; // the word changes and the waiter is woken once it sleeps in the kernel
};

// One call of rtWaitWhileEqual on a thread of its own; woken, it waits again while the word
// still holds the value, since a wait may return early.
struct Waiter {
    const WaitCase* c;
    std::atomic<int32_t> word{0};
    std::atomic<pid_t> id{0};
    std::atomic<int32_t> returned{0};
};

void waitOnce(Waiter* w) {
    w->id.store(static_cast<pid_t>(syscall(SYS_gettid)));
    do {
        rtWaitWhileEqual(&w->word, w->c->waitWhile, w->c->limitMs);
    } while (w->c->wake && w->word.load() == w->c->waitWhile);
    w->returned.store(1);
}

template <typename Condition> bool awaitGenerously(Condition condition) {
    const double deadline = rtClockSeconds() + kGenerousSeconds;
    while (!condition()) {
        if (rtClockSeconds() > deadline) return false;
        rtSleepMs(1);
    }
    return true;
}

// A waiter sleeps in the kernel until the word changes and it is woken, or until its limit;
// a wait on a word that no longer holds the value returns at once.
TEST(RuntimeWake, WaitsEndByAWakeTheirLimitOrAChangedWord) {
    const WaitCase cases[] = {
        {"the word already differs", 1, 0, kForeverMs, false},
        {"woken after the word changed", 1, 1, kForeverMs, true},
        {"nobody wakes it", 1, 1, 50, false},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.what);
        Waiter w;
        w.c = &c;
        w.word.store(c.wordAtStart);
        std::thread waiter(waitOnce, &w);
        if (c.wake) {
            // The word changes only once the waiter is asleep on it, so that only the wake
            // ends its wait.
            EXPECT_TRUE(awaitGenerously([&] { return w.id.load() != 0 && sleepsInFutex(w.id); }))
                << "the waiter never slept in the kernel";
            w.word.store(c.wordAtStart + 1);
            rtWakeWaiters(&w.word);
        }
        EXPECT_TRUE(awaitGenerously([&] { return w.returned.load() == 1; }))
            << "the wait did not end";
        // A wait that went wrong is ended here, without the code under test, so that the
        // thread can be joined.
        while (!w.returned.load()) {
            w.word.store(c.waitWhile + 1);
            syscall(SYS_futex, reinterpret_cast<int32_t*>(&w.word), FUTEX_WAKE_PRIVATE, INT_MAX,
                    nullptr, nullptr, 0);
            rtSleepMs(1);
        }
        waiter.join();
    }
}

} // namespace
