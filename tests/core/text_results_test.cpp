// Text results (plug-in path, name, device, error) belong to the calling thread: a text stays
// as it was returned until the same thread calls the same function again, whatever other
// threads call meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"

namespace {

const char* const kShortPath = "/short/";
const std::string kLongPath =
    "/a/path/long/enough/that/a/shared/result/buffer/must/grow/" + std::string(300, 'x') + "/";

TEST(TextResults, AnotherThreadsCallLeavesMyTextAlone) {
    closeEngine();
    KLA_SET_PLUGPATH(kShortPath);
    const char* mine = KLA_GET_PLUGPATH();
    const char* mineError = KLA_GET_PLUGERROR();
    const char* mineName = KLA_GET_PLUGNAME();
    std::string theirs;
    std::thread other([&] {
        KLA_SET_PLUGPATH(kLongPath.c_str());
        theirs = KLA_GET_PLUGPATH();
        KLA_GET_PLUGERROR();
        KLA_GET_PLUGNAME();
        KLA_GET_PLUGDEVICE();
    });
    other.join();
    EXPECT_EQ(theirs, kLongPath);
    EXPECT_STREQ(mine, kShortPath) << "the other thread's call changed this thread's text";
    EXPECT_STREQ(mineError, "");
    EXPECT_STREQ(mineName, "");
    EXPECT_EQ(std::string(KLA_GET_PLUGPATH()), kLongPath);
}

// Several threads read every text function while one keeps changing the path; each reader
// must always see one of the two whole paths (ThreadSanitizer and AddressSanitizer watch).
TEST(TextResults, ReadersAndAPathWriterAtOnce) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    KLA_SET_PLUGPATH(kShortPath);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string path = KLA_GET_PLUGPATH();
                if (path != kShortPath && path != kLongPath) bad.fetch_add(1);
                if (std::string(KLA_GET_PLUGNAME()) != "test capture") bad.fetch_add(1);
                if (std::string(KLA_GET_PLUGDEVICE()) != "pump libplug-alsa.so") bad.fetch_add(1);
                KLA_GET_PLUGERROR();
            }
        });
    }
    for (int i = 0; i < 20000; ++i) KLA_SET_PLUGPATH(i % 2 ? kShortPath : kLongPath.c_str());
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
    closeEngine();
}

} // namespace
