// Things that are not sound files given to each loader by name: a FIFO nobody writes to, a
// folder, an endless device, an empty file and a 2 GiB file of holes. Each load must fail
// at once with the handle -1, read nothing and leave nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "sound/kla.h"
#include "sound/loaders/temp_counters.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"

namespace {

// A load that does not come back within this time counts as hanging.
const auto kPrompt = std::chrono::seconds(5);

struct Loader {
    const char* name;
    std::function<int32_t(const char*, int32_t*)> load;
};

const Loader kLoaders[] = {
    {"KLA_LOAD_WAVFILE", [](const char* f, int32_t* w) { return KLA_LOAD_WAVFILE(f, w); }},
    {"KLA_LOAD_MP3FILE", [](const char* f, int32_t* w) { return KLA_LOAD_MP3FILE(f, w, ""); }},
    {"KLA_LOAD_OGGFILE", [](const char* f, int32_t* w) { return KLA_LOAD_OGGFILE(f, w, ""); }},
};

// Opens the FIFO's other end for a moment, which lets a reader blocked in open() go on.
void releaseFifoReader(const std::string& fifo) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
}

TEST_F(LoadApi, NonRegularFilesFailPromptlyInEveryLoader) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder.mp3", 0700), 0);
    writeBytes(dir + "/empty", {});
    int sparse = open("sparse", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(ftruncate(sparse, off_t(1) << 31), 0) << "no room for a 2 GiB sparse file";
    close(sparse);

    const char* inputs[] = {"fifo", "folder.mp3", "/dev/zero", "empty", "sparse"};
    for (const Loader& loader : kLoaders) {
        for (const char* input : inputs) {
            SCOPED_TRACE(std::string(loader.name) + " given " + input);
            uint32_t mp3Count = tempFileCounter, oggCount = oggTempFileCounter;
            int32_t wave = 7;
            std::packaged_task<int32_t()> task([&] { return loader.load(input, &wave); });
            std::future<int32_t> result = task.get_future();
            std::thread worker(std::move(task));
            bool prompt = result.wait_for(kPrompt) == std::future_status::ready;
            if (!prompt) releaseFifoReader(dir + "/fifo");
            worker.join();
            EXPECT_TRUE(prompt) << "the load hung";
            EXPECT_EQ(result.get(), 0);
            EXPECT_EQ(wave, -1);
            EXPECT_EQ(tempFileCounter, mp3Count) << "the input counts as read";
            EXPECT_EQ(oggTempFileCounter, oggCount);
        }
    }
    expectOnly({"fifo", "folder.mp3", "empty", "sparse"});
}

} // namespace
