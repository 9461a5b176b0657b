// What is not an MP3 stream is refused at once: creating fails with 0 without blocking or
// reading the whole file, playing then fails too, and no descriptor stays open. A file whose
// frames follow a large ID3v2 tag is still a stream. Pump mode.
#include "sound/kla.h"
#include "sound/stream/stream_state.h"
#include "stream_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int32_t openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int32_t count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
}

std::string writeFile(const char* name, const std::vector<char>& bytes) {
    const std::string path = fixtureFolder() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// An ID3v2.4 tag of `size` bytes after its header, with a sync-safe size field.
std::vector<char> id3v2Tag(uint32_t size) {
    std::vector<char> tag = {'I', 'D', '3', 4, 0, 0};
    for (int32_t shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<char>((size >> shift) & 0x7F));
    // Frame-like bytes inside the tag, as cover art would have them.
    for (uint32_t i = 0; i < size; ++i) tag.push_back(static_cast<char>(i % 3 == 0 ? 0xFF : 0xFB));
    return tag;
}

// Calls KLA_CREATE_MP3STREAM on another thread; a call still running after five seconds is a
// failure (a FIFO is then opened for writing so that the call can return and be joined).
int32_t createWithinSeconds(const std::string& path, bool* returned) {
    std::atomic<int32_t> result{-1};
    std::thread call([&] { result.store(KLA_CREATE_MP3STREAM(path.c_str())); });
    for (int32_t waited = 0; result.load() == -1 && waited < 5000; ++waited) usleep(1000);
    *returned = result.load() != -1;
    if (!*returned) {
        const int32_t writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
        call.join();
        if (writer >= 0) close(writer);
        KLA_END_MP3STREAM();
    } else {
        call.join();
    }
    return result.load();
}

class StreamRefusal : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(openStreamEngine(false, 44100, 2, 2048), 1); }
    void TearDown() override { KLA_EXIT(); }
};

TEST_F(StreamRefusal, WhatIsNotAStreamFailsAtOnce) {
    const std::string mp3 = makeMp3(44100, 2, 0.5);
    ASSERT_FALSE(mp3.empty());
    const std::vector<char> bytes = fileBytes(mp3);
    std::vector<char> noise(30000);
    uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);

    const std::string fifo = fixtureFolder() + "/fifo.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = fixtureFolder() + "/folder.mp3";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string sparse = fixtureFolder() + "/sparse.mp3";
    {
        const int32_t fd = open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(2) << 30), 0);
        close(fd);
    }
    const std::vector<std::string> refused = {
        fifo,
        folder,
        "/dev/zero",
        writeFile("empty.mp3", {}),
        sparse,
        writeFile("header-only.mp3", std::vector<char>(bytes.begin(), bytes.begin() + 5)),
        writeFile("noise.mp3", noise),
    };
    const int32_t descriptors = openDescriptors();
    for (const std::string& path : refused) {
        bool returned = false;
        EXPECT_EQ(createWithinSeconds(path, &returned), 0) << path;
        EXPECT_TRUE(returned) << path << ": KLA_CREATE_MP3STREAM blocked";
        EXPECT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 0) << path;
        EXPECT_EQ(klaStream.created.load(), 0) << path;
        EXPECT_EQ(KLA_END_MP3STREAM(), 1);
        EXPECT_EQ(openDescriptors(), descriptors) << path << ": a descriptor was left open";
    }
}

// The frames behind a tag larger than the probe's read: decoding starts after the tag.
TEST_F(StreamRefusal, FramesBehindALargeId3v2TagStream) {
    const std::string mp3 = makeMp3(44100, 2, 0.5);
    ASSERT_FALSE(mp3.empty());
    std::vector<char> tagged = id3v2Tag(100000);
    const std::vector<char> bytes = fileBytes(mp3);
    tagged.insert(tagged.end(), bytes.begin(), bytes.end());
    const std::string path = writeFile("tagged.mp3", tagged);
    const std::vector<int16_t> expected = referenceStream(mp3, {44100, 2, 2048 * 4});

    testPlug().clear();
    ASSERT_EQ(KLA_CREATE_MP3STREAM(path.c_str()), 1);
    ASSERT_EQ(KLA_PLAY_MP3STREAM(1.0f, 0.0f), 1);
    for (int32_t pumps = 0; klaStream.created.load() == 1 && pumps < 1000; ++pumps) {
        while (klaStream.queued.load() < 2048 * 4 && klaStream.decoding.load() == 1) usleep(200);
        testPlug().pump(1);
    }
    EXPECT_EQ(klaStream.created.load(), 0);
    const std::vector<int16_t> captured = capturedSamples();
    ASSERT_GE(captured.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), captured.begin()));
}

} // namespace
