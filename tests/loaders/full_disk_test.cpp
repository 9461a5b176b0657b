// A full disk where the temporary file is made: the load moves to the private temporary file,
// as it does for a folder it cannot write to. The full disk is a small memory file system,
// filled up, mounted in a private mount namespace of a child process (as root, or in a user
// namespace of its own where the system allows one); elsewhere the test is skipped, and in CI
// (which runs it as root) fails.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"
#include "tests/support/loud_skip.h"

namespace {

const int kSkipped = 77;

bool writeText(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace of this (single-threaded) child's own: directly when privileged, else
// inside a new user namespace that maps this user to root.
bool privateMounts() {
    if (unshare(CLONE_NEWNS) == 0) return true;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    writeText("/proc/self/setgroups", "deny");
    return writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Fills the file system under `folder` until it takes no more bytes.
bool fillUp(const std::string& folder) {
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {};
    ssize_t put;
    while ((put = write(fd, block, sizeof block)) > 0) {
    }
    int error = errno;
    while ((put = write(fd, block, 1)) > 0) {
    }
    close(fd);
    return put < 0 && error == ENOSPC;
}

// In the child: mounts the full disk over `folder`, works in it and loads. The exit status
// says which step failed.
int loadOnFullDisk(const std::string& folder, const std::string& mp3, const std::string& ogg) {
    alarm(60); // a hang ends the child, and the test fails
    if (!privateMounts()) return kSkipped;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkipped;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return kSkipped;
    if (!fillUp(folder)) return 2;
    if (chdir(folder.c_str()) != 0) return 3;
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(44100, 2, 3, 256, -1) != 1) return 4;
    int32_t waves[4] = {-1, -1, -1, -1};
    int32_t loaded[4] = {
        KLA_LOAD_MP3FILE(mp3.c_str(), &waves[0], nullptr),
        KLA_LOAD_MP3FILE(mp3.c_str(), &waves[1], "named.wav"),
        KLA_LOAD_OGGFILE(ogg.c_str(), &waves[2], ""),
        KLA_LOAD_OGGFILE(ogg.c_str(), &waves[3], "named.wav"),
    };
    int status = 0;
    for (int i = 3; i >= 0; --i) {
        if (loaded[i] != 1) status = 10 + i;
    }
    for (int32_t wave : waves) {
        if (status == 0 && waveSamples(wave).size() < 40000u) status = 14;
    }
    KLA_EXIT();
    std::vector<std::string> left = listDir(folder);
    if (status == 0 && (left.size() != 1 || left[0] != "filler")) status = 15;
    return status;
}

TEST_F(LoadApi, FullDiskInTheWorkingFolderFallsBackToThePrivateTemporaryFolder) {
    std::string mp3 = dir + "/" + copyIn("cbr.mp3");
    std::string ogg = dir + "/" + copyIn("stereo.ogg");
    std::string full = dir + "/full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    KLA_EXIT(); // the child starts an engine of its own
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(loadOnFullDisk(full, mp3, ogg));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kSkipped) {
        WF_SKIP("no private mount namespace with a small tmpfs here");
    }
    const char* steps[] = {"", "", "filling the disk", "changing into it", "starting the engine"};
    int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code < 5 ? steps[code]
                           : code < 14
                               ? "load failed (10, 11: MP3 automatic and named; 12, 13: Ogg)"
                           : code == 14 ? "a wave is too short"
                                        : "a temporary file was left on the full disk");
}

} // namespace
