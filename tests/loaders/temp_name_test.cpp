// The temporary file's name taken by something that is not a regular file: a device node, a
// FIFO, a folder or a symbolic link. The thing is left as it was and the load goes through
// the private temporary file instead.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <string.h>
#include <unistd.h>

#include "sound/kla.h"
#include "sound/loaders/temp_counters.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"
#include "tests/support/loud_skip.h"

namespace {

// What lstat says about a name, to see that it is still the same thing afterwards.
struct Entry {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    dev_t device = 0; // of a device node
    std::string target;
};

Entry look(const std::string& path) {
    Entry e;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return e;
    e.exists = true;
    e.mode = info.st_mode;
    e.inode = info.st_ino;
    e.device = info.st_rdev;
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) e.target.assign(target, static_cast<size_t>(n));
    return e;
}

bool same(const Entry& a, const Entry& b) {
    return a.exists && b.exists && a.mode == b.mode && a.inode == b.inode && a.device == b.device &&
           a.target == b.target;
}

enum Kind { kDeviceNode, kFifo, kFolder, kLinkToFile, kDanglingLink };

struct Case {
    const char* name;
    Kind kind;
};

// Puts a thing of that kind under `name`; false (and a message) when the system refuses.
bool plant(Kind kind, const std::string& name, std::string* why) {
    int result = 0;
    switch (kind) {
    case kDeviceNode: // the same device as /dev/null
        result = mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3));
        break;
    case kFifo:
        result = mkfifo(name.c_str(), 0600);
        break;
    case kFolder:
        result = mkdir(name.c_str(), 0700);
        break;
    case kLinkToFile:
        result = symlink("victim.txt", name.c_str());
        break;
    case kDanglingLink:
        result = symlink("nowhere.wav", name.c_str());
        break;
    }
    if (result != 0) *why = std::string(strerror(errno));
    return result == 0;
}

// The fixture's folder with the names the next loads will use taken by things of one kind.
class TakenName : public LoadApi {
  protected:
    // The name the caller gives, and the automatic names of the MP3 and Ogg loads after the
    // first two (which count too).
    std::vector<std::string> names() const {
        return {
            "named.wav",
            "tmpfilemp3" + std::to_string(tempFileCounter + 2) + ".wav",
            "tmpfileogg" + std::to_string(oggTempFileCounter + 2) + ".wav",
        };
    }
    // With the names taken (by plant), loads through each of them and checks that the things
    // are left as they were and that the waves hold the sound.
    void loadAround(const std::vector<std::string>& names);
};

void TakenName::loadAround(const std::vector<std::string>& names) {
    std::string mp3 = copyIn("mono22.mp3");
    std::string ogg = copyIn("mono22.ogg");
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    writeBytes(dir + "/victim.txt", keep);
    std::vector<Entry> before;
    for (const std::string& name : names) before.push_back(look(name));

    int32_t waves[4] = {-1, -1, -1, -1};
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &waves[0], "named.wav"), 1);
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &waves[1], "named.wav"), 1);
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &waves[2], nullptr), 1);
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &waves[3], ""), 1);
    for (int32_t& wave : waves) {
        EXPECT_GT(waveSamples(wave).size(), 40000u) << "the wave holds the sound";
        KLA_DESTROY_WAVE(&wave);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(same(look(names[i]), before[i])) << names[i] << " was replaced";
    }
    EXPECT_EQ(readBytes(dir + "/victim.txt"), keep);
    EXPECT_FALSE(look(dir + "/nowhere.wav").exists) << "written through a dangling link";
    std::vector<std::string> expected = {mp3, ogg, "victim.txt"};
    expected.insert(expected.end(), names.begin(), names.end());
    expectOnly(expected);
    for (const std::string& name : expected) removeTree(dir + "/" + name);
}

TEST_F(TakenName, FifoFolderOrLinkIsLeftAlone) {
    const Case cases[] = {
        {"FIFO", kFifo},
        {"folder", kFolder},
        {"link to a file", kLinkToFile},
        {"dangling link", kDanglingLink},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> taken = names();
        std::string why;
        for (const std::string& name : taken) ASSERT_TRUE(plant(k.kind, name, &why)) << why;
        loadAround(taken);
    }
}

// Making a device node needs a privilege that containers may withhold.
TEST_F(TakenName, DeviceNodeIsLeftAlone) {
    std::vector<std::string> taken = names();
    std::string why;
    if (!plant(kDeviceNode, taken[0], &why)) WF_SKIP("mknod refused: " + why);
    for (size_t i = 1; i < taken.size(); ++i)
        ASSERT_TRUE(plant(kDeviceNode, taken[i], &why)) << why;
    loadAround(taken);
}

} // namespace
