/*
 * Gives each loading test a fresh working folder, a separate private TMPDIR, and an engine opened
 * on the test plug-in at 44100 Hz stereo. SetUp saves the old folder and TMPDIR before changing
 * either. TearDown puts them back, resets the rate converter, checks that the private folder is
 * empty and then deletes both folders.
 */
#include "tests/loaders/load_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "tests/loaders/fixtures.h"

std::vector<int16_t> waveSamples(int32_t wave) {
    void* start = nullptr;
    void* end = nullptr;
    if (!KLA_GET_WAVEPOINTERS(wave, &start, &end, nullptr)) return {};
    return std::vector<int16_t>(static_cast<int16_t*>(start), static_cast<int16_t*>(end));
}

void LoadApi::SetUp() {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    oldCwd = here;
    dir = makeScratchDir();
    systemTmp = makeScratchDir();
    ASSERT_FALSE(dir.empty() || systemTmp.empty());
    const char* tmp = getenv("TMPDIR");
    oldTmp = tmp ? tmp : "";
    // Kept apart from oldTmp so that a TMPDIR that was unset is unset again, rather than set to an
    // empty string.
    hadTmp = tmp != nullptr;
    setenv("TMPDIR", systemTmp.c_str(), 1);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    openDevice(44100, 2);
}

void LoadApi::TearDown() {
    if (klaIsInitialised()) KLA_EXIT();
    // Tests may switch to another converter; resetting it here keeps the next test on SOXR.
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_SOXR);
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    if (hadTmp) {
        setenv("TMPDIR", oldTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // Checked before removal, since removeTree would hide a leftover.
    EXPECT_TRUE(listDir(systemTmp).empty()) << "a private temporary file was left behind";
    removeTree(dir);
    removeTree(systemTmp);
}

void LoadApi::openDevice(int32_t rate, int32_t channels) {
    ASSERT_EQ(KLA_INIT(rate, channels, 3, 256, -1), 1);
    ASSERT_EQ(KLA_GET_PLUGRATE(), rate);
    ASSERT_EQ(KLA_GET_PLUGCHANNELS(), channels);
}

void LoadApi::expectOnly(std::vector<std::string> names) {
    std::vector<std::string> present = listDir(dir);
    std::sort(present.begin(), present.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(present, names);
}

std::string LoadApi::copyIn(const std::string& kind) {
    const EncodedFixture& f = encodedFixture(kind);
    EXPECT_FALSE(f.path.empty()) << kind;
    writeBytes(dir + "/" + kind, readBytes(f.path));
    return kind;
}
