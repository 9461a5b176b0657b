// Life cycle, plug-in host, master settings and the small helpers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "core_test_support.h"
#include "fake_console.h"
#include "sound/core/deferred_free.h"
#include "sound/core/engine.h"
#include "sound/core/engine_state.h"
#include "sound/cpu/device_kernels.h"

namespace {

// Unsets every environment variable the test plug-in reads, so a failure or format forced by one
// test cannot leak into the next test or the next case of a loop.
void clearPlugSettings() {
    for (const char* name : {"KLA_TESTPLUG_FAIL", "KLA_TESTPLUG_FAIL_ONLY", "KLA_TESTPLUG_ERROR",
                             "KLA_TESTPLUG_CHANNELS", "KLA_TESTPLUG_RATE", "KLA_TESTPLUG_FRAMES",
                             "KLA_TESTPLUG_MODE", "KLA_TESTPLUG_WAV"})
        unsetenv(name);
}

// Back to "nothing loaded": a loaded plug-in list is only emptied by KLA_EXIT of an open one.
void resetEngine() {
    clearPlugSettings();
    // A failed start can leave plug-ins loaded but the engine not initialised; initialising again
    // gives closeEngine an open plug-in whose KLA_EXIT empties the list.
    if (KLA_GET_NUMOFPLUGOUTS() > 0 && klaEngine.initialised.load() == 0)
        KLA_INIT(44100, 2, 3, 256, -1);
    closeEngine();
    ASSERT_EQ(KLA_GET_NUMOFPLUGOUTS(), 0);
}

// Each test ends with the engine closed, the plug-in list empty and its scratch folders deleted,
// whatever the test left behind.
class LifeCycle : public ::testing::Test {
  protected:
    void TearDown() override {
        resetEngine();
        for (const std::string& folder : folders) removeScratchFolder(folder);
    }
    // A folder without plug-ins, removed after the test.
    std::string emptyFolder() {
        // The folder is kept for TearDown; tests append file names directly to the returned path.
        folders.push_back(makeScratchFolder("kla-empty"));
        return folders.back();
    }
    std::vector<std::string> folders;
};

// Must run first: the start values of a fresh process.
TEST_F(LifeCycle, StartValuesBeforeInit) {
    // Before any KLA_INIT, getters answer from the defaults, setters and start report 0 without
    // storing anything, while stop and exit already report success.
    int32_t channels = 0;
    float volume = -1;
    EXPECT_EQ(KLA_GET_MAXCHANNELS(&channels), 1);
    EXPECT_EQ(channels, 128);
    EXPECT_EQ(KLA_GET_MAXCHANNELS(nullptr), 0);
    // The 0 result goes with no change: the stored master volume below is still 1.0, not 0.5.
    EXPECT_EQ(KLA_SET_MASTERVOLUME(0.5f), 0);
    EXPECT_EQ(KLA_GET_MASTERVOLUME(&volume), 0);
    EXPECT_EQ(klaEngine.masterVolume.load(), 1.0f);
    EXPECT_EQ(KLA_ENABLE_MASTERCALLBACK(), 0);
    EXPECT_EQ(KLA_DISABLE_MASTERCALLBACK(), 0);
    EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), 0);
    EXPECT_STREQ(KLA_GET_PLUGNAME(), "");
    EXPECT_STREQ(KLA_GET_PLUGDEVICE(), "");
    EXPECT_STREQ(KLA_GET_PLUGERROR(), "");
    EXPECT_EQ(KLA_GET_PLUGRATE(), 0);
    EXPECT_EQ(KLA_GET_PLUGRUNNING(), 0);
    EXPECT_EQ(KLA_GET_PLAYEDBYTES(), 0);
    EXPECT_EQ(KLA_GET_PLAYTIME(), 0.0);
    EXPECT_EQ(KLA_START(), 0);
    EXPECT_EQ(KLA_STOP(), 1);
    EXPECT_EQ(KLA_EXIT(), 1);
    int32_t wave = 7;
    void* data = nullptr;
    // A failed wave creation still writes -1 into the handle, replacing the 7 put there first.
    EXPECT_EQ(KLA_CREATE_WAVE(100, &wave, &data), 0);
    EXPECT_EQ(wave, -1);

    char exe[4096];
    // readlink does not add a terminating zero, so one byte is kept free and the zero is written
    // by hand below.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    exe[length] = 0;
    std::string folder(exe);
    // Cuts after the last '/', so "/x/build/tests" becomes "/x/build/": the default plug-in path
    // is the executable's own folder, trailing slash included.
    folder.erase(folder.rfind('/') + 1);
    EXPECT_EQ(std::string(KLA_GET_PLUGPATH()), folder);
}

TEST_F(LifeCycle, FolderWithoutPlugInsFailsQuietly) {
    // The console is cleared first so the final check proves the failure printed nothing and only
    // the error text reports it.
    fakeConsoleClear();
    EXPECT_EQ(openEngine(emptyFolder().c_str()), 0);
    EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), 0);
    EXPECT_STREQ(KLA_GET_PLUGNAME(), "");
    // The caller can still tell the user why there is no sound.
    EXPECT_EQ(std::string(KLA_GET_PLUGERROR()),
              "no output plug-in could be loaded from " + std::string(KLA_GET_PLUGPATH()));
    EXPECT_EQ(klaEngine.initialised.load(), 0);
    EXPECT_EQ(fakeConsoleText(), "");
}

TEST_F(LifeCycle, OpensAndStartsTheFirstPlugIn) {
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 2048), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), 1);
    EXPECT_STREQ(KLA_GET_PLUGNAME(), "test capture");
    EXPECT_STREQ(KLA_GET_PLUGDEVICE(), "pump libplug-alsa.so");
    EXPECT_EQ(KLA_GET_PLUGRATE(), 44100);
    EXPECT_EQ(KLA_GET_PLUGBITS(), 16);
    EXPECT_EQ(KLA_GET_PLUGCHANNELS(), 2);
    EXPECT_EQ(KLA_GET_PLUGBUFFERS(), 3);
    EXPECT_EQ(KLA_GET_PLUGFRAMES(), 2048);
    // 2048 frames times a frame size of 4 (2 channels of 16 bits) gives 8192 bytes per device
    // buffer.
    EXPECT_EQ(KLA_GET_PLUGBUFFERSIZE(), 8192);
    EXPECT_EQ(KLA_GET_PLUGFRAMESIZE(), 4);
    EXPECT_EQ(KLA_GET_PLUGSIGNED(), 1);
    EXPECT_EQ(KLA_GET_PLUGRUNNING(), 1);
    // The test plug-in is one without the optional real-time entry point.
    EXPECT_EQ(KLA_GET_PLUGREALTIME(), KLA_REALTIME_UNKNOWN);
    // The test plug-in was built without the optional entry points: unknown, not an error.
    EXPECT_EQ(KLA_GET_UNDERRUNS(), -1);
    EXPECT_EQ(KLA_GET_LATENCY(), 0.0);
    PlugInRecord* record = plug.record();
    ASSERT_NE(record, nullptr);
    // The record the test plug-in reports must be the one the engine opened, with the default
    // argument -1.
    EXPECT_EQ(record, klaOpenRecord());
    EXPECT_EQ(record->plugArgument, -1);
    EXPECT_NE(record->fillBuffer, nullptr);
    // With RTLD_NOLOAD, dlopen only returns a handle for a library that is already loaded, so
    // equality shows the record holds the same handle the engine loaded.
    EXPECT_EQ(record->library, dlopen((std::string(testPlugFolder()) + "libplug-alsa.so").c_str(),
                                      RTLD_LAZY | RTLD_NOLOAD));
    EXPECT_EQ(klaDeviceKernels.play, COPYRIGHT32);
    EXPECT_NE(klaDeviceKernels.applyPan, nullptr);
}

// The plug-in may override the requested 44100 Hz stereo; everything derived afterwards follows
// its choice.
TEST_F(LifeCycle, FormatChosenByThePlugInIsTheDeviceFormat) {
    setenv("KLA_TESTPLUG_CHANNELS", "1", 1);
    setenv("KLA_TESTPLUG_RATE", "22050", 1);
    ASSERT_EQ(openEngine(testPlugFolder(), 44100, 2, 512), 1);
    EXPECT_EQ(KLA_GET_PLUGCHANNELS(), 1);
    EXPECT_EQ(KLA_GET_PLUGRATE(), 22050);
    EXPECT_EQ(KLA_GET_PLUGFRAMESIZE(), 2);
    EXPECT_EQ(KLA_GET_PLUGBUFFERSIZE(), 1024);
    EXPECT_EQ(klaDeviceKernels.play, COPYRIGHT16);
    EXPECT_EQ(klaDeviceKernels.applyPan, nullptr);
}

TEST_F(LifeCycle, ForcedPlugInFailures) {
    struct Case {
        const char* entry;
        int32_t loaded, initialised, running;
        const char* error; // what KLA_GET_PLUGERROR reports afterwards
    };
    // Each row fails a later entry point: "isany" leaves nothing loaded, "init" leaves it loaded
    // but not initialised, and "start" leaves it initialised but not running.
    const Case cases[] = {
        // With none open, the reason the refusing plug-in gave is kept.
        {"isany", 0, 0, 0, "Gerät belegt / device busy"},
        {"init", 1, 0, 0, "Gerät belegt / device busy"},
        {"start", 1, 1, 0, "Gerät belegt / device busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        setenv("KLA_TESTPLUG_FAIL", c.entry, 1);
        setenv("KLA_TESTPLUG_ERROR", "Gerät belegt / device busy", 1);
        EXPECT_EQ(openEngine(testPlugFolder()), 0);
        EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), c.loaded);
        EXPECT_EQ(klaEngine.initialised.load(), c.initialised);
        // The master volume setter's result tracks the initialised flag, so it is 1 only in the
        // "start" row.
        EXPECT_EQ(KLA_SET_MASTERVOLUME(1.0f), c.initialised);
        EXPECT_EQ(KLA_GET_PLUGRUNNING(), c.running);
        EXPECT_STREQ(KLA_GET_PLUGERROR(), c.error);
        // Resets inside the loop, which also clears the forced failure, so each row starts with
        // nothing loaded.
        resetEngine();
    }
}

TEST_F(LifeCycle, StopAndStartFollowThePlugIn) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    setenv("KLA_TESTPLUG_FAIL", "stop", 1);
    // A refused stop is reported as 0 and the engine stays running; nothing is marked stopped that
    // the plug-in did not stop.
    EXPECT_EQ(KLA_STOP(), 0);
    EXPECT_EQ(KLA_GET_PLUGRUNNING(), 1);
    unsetenv("KLA_TESTPLUG_FAIL");
    EXPECT_EQ(KLA_STOP(), 1);
    EXPECT_EQ(KLA_GET_PLUGRUNNING(), 0);
    // pump returns how many buffers were mixed, here 0 of 1 requested.
    EXPECT_EQ(plug.pump(1), 0) << "a stopped plug-in must not mix";
    std::string before = plug.log();
    EXPECT_EQ(KLA_STOP(), 1);
    EXPECT_EQ(std::string(plug.log()), before) << "stopping a stopped engine calls nothing";
    EXPECT_EQ(KLA_START(), 1);
    EXPECT_EQ(KLA_GET_PLUGRUNNING(), 1);
    EXPECT_EQ(plug.pump(1), 1);
}

TEST_F(LifeCycle, SecondInitClosesTheOpenPlugInFirst) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    std::string before = plug.log();
    ASSERT_EQ(KLA_INIT(48000, 2, 3, 128, 5), 1);
    // The second init stops and exits the open plug-in before initialising and starting it again
    // with the new rate and argument.
    EXPECT_EQ(std::string(plug.log()), before + "STOP EXIT INIT START ");
    EXPECT_EQ(KLA_GET_PLUGRATE(), 48000);
    EXPECT_EQ(plug.record()->plugArgument, 5);
}

TEST_F(LifeCycle, ExitFreesWavesAndKeepsMasterSettings) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    TestPlug plug = loadTestPlug(testPlugFolder());
    // The wave and sound handles are kept so that after reopening they can be shown to be gone.
    int32_t wave = makeWave(rampSamples(4096));
    int32_t sound = -1;
    ASSERT_EQ(KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound), 1);
    ASSERT_EQ(KLA_SET_MASTERVOLUME(0.5f), 1);
    KLA_SET_MAXCHANNELS(7);
    int32_t before = KLA_GET_PLAYEDBYTES();
    ASSERT_EQ(plug.pump(2), 2);
    int32_t played = KLA_GET_PLAYEDBYTES();
    // Each pumped buffer adds one full device buffer of bytes to the counter: two buffers give
    // twice KLA_GET_PLUGBUFFERSIZE.
    EXPECT_EQ(played - before, 2 * KLA_GET_PLUGBUFFERSIZE());

    std::string log = plug.log();
    EXPECT_EQ(KLA_EXIT(), 1);
    EXPECT_EQ(std::string(plug.log()), log + "STOP EXIT ");
    EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), 0);
    EXPECT_STREQ(KLA_GET_PLUGNAME(), "");
    // While closed the counter reads 0, yet after reopening it shows the old total again.
    EXPECT_EQ(KLA_GET_PLAYEDBYTES(), 0);
    EXPECT_EQ(klaRetiredCount(), 0);

    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    int32_t length = 0;
    EXPECT_EQ(KLA_GET_WAVELENGTH(wave, &length), 0) << "waves end with KLA_EXIT";
    EXPECT_EQ(KLA_GET_SOUNDLOOPS(sound, &length), 0);
    float volume = 0;
    int32_t channels = 0;
    EXPECT_EQ(KLA_GET_MASTERVOLUME(&volume), 1);
    EXPECT_EQ(volume, 0.5f);
    KLA_GET_MAXCHANNELS(&channels);
    EXPECT_EQ(channels, 7);
    EXPECT_EQ(KLA_GET_PLAYEDBYTES(), played) << "the byte counter is never reset";
    // Master settings outlive KLA_EXIT, so the defaults 1.0 and 128 are put back for the tests
    // that follow.
    KLA_SET_MASTERVOLUME(1.0f);
    KLA_SET_MAXCHANNELS(128);
}

TEST_F(LifeCycle, NewPathCountsOnlyAfterExit) {
    std::string empty = emptyFolder();
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    // Setting the path while plug-ins are loaded only changes the stored text; the loaded list is
    // used again by the next KLA_INIT.
    KLA_SET_PLUGPATH(empty.c_str());
    EXPECT_STREQ(KLA_GET_PLUGPATH(), empty.c_str());
    EXPECT_EQ(KLA_INIT(44100, 2, 3, 256, -1), 1) << "loaded plug-ins stay until KLA_EXIT";
    KLA_EXIT();
    EXPECT_EQ(KLA_INIT(44100, 2, 3, 256, -1), 0);
}

// The path is a prefix of the plug-ins' file names; a folder named without its trailing "/"
// is searched too, but only when the prefix finds nothing.
TEST_F(LifeCycle, PlugInPathAsPrefixOrAsFolder) {
    std::string plugIn = std::string(testPlugFolder()) + "libplug-alsa.so";
    std::string scratch = emptyFolder();
    // Scratch layout: "mine-libplug-alsa.so" for the prefix case, an empty folder "sub" next to a
    // file "sublibplug-alsa.so", and a folder "other" holding the plug-in.
    ASSERT_EQ(symlink(plugIn.c_str(), (scratch + "mine-libplug-alsa.so").c_str()), 0);
    ASSERT_EQ(mkdir((scratch + "sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(plugIn.c_str(), (scratch + "sublibplug-alsa.so").c_str()), 0);
    ASSERT_EQ(mkdir((scratch + "other").c_str(), 0700), 0);
    ASSERT_EQ(symlink(plugIn.c_str(), (scratch + "other/libplug-alsa.so").c_str()), 0);
    std::string noSlash = testPlugFolder();
    // Drops the final '/' of the test folder to get the same folder named without its slash.
    noSlash.pop_back();

    const struct {
        std::string path;
        int32_t opened;
    } cases[] = {
        {testPlugFolder(), 1},    // a folder with its "/"
        {noSlash, 1},             // the same folder without it
        {scratch + "mine-", 1},   // a prefix of the file names, as before
        {scratch + "sub", 1},     // the prefix wins over the (empty) folder of that name
        {scratch + "other", 1},   // no "otherlibplug-alsa.so": the folder is searched
        {scratch + "nothing", 0}, // neither a prefix of a plug-in nor a folder
        {plugIn, 0},              // a file, not a folder
        {scratch + "sub/", 0},    // an empty folder with its "/"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(openEngine(c.path.c_str()), c.opened);
        EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), c.opened);
        EXPECT_EQ(std::string(KLA_GET_PLUGPATH()), c.path) << "the path is kept as given";
        if (!c.opened) {
            EXPECT_EQ(std::string(KLA_GET_PLUGERROR()),
                      "no output plug-in could be loaded from " + c.path);
        }
        // Clears the engine and the loaded list so the next path is searched from scratch.
        resetEngine();
    }
}

TEST_F(LifeCycle, CandidatesAreTriedInOrder) {
    ASSERT_EQ(openEngine(testPlugPairFolder()), 1);
    // Both plug-ins of the pair folder are loaded, but only the first candidate, the ALSA one, is
    // opened.
    EXPECT_EQ(KLA_GET_NUMOFPLUGOUTS(), 2);
    EXPECT_STREQ(KLA_GET_PLUGDEVICE(), "pump libplug-alsa.so");
    resetEngine();

    setenv("KLA_TESTPLUG_FAIL", "init", 1);
    // Only the ALSA plug-in is made to fail its init, so opening falls through to the DSP one.
    setenv("KLA_TESTPLUG_FAIL_ONLY", "libplug-alsa.so", 1);
    ASSERT_EQ(openEngine(testPlugPairFolder()), 1);
    EXPECT_STREQ(KLA_GET_PLUGDEVICE(), "pump libplug-dsp.so");
}

TEST_F(LifeCycle, MasterSettingsClamp) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    const struct {
        float given, stored;
    } volumes[] = {{0.0005f, 0.0f}, {0.001f, 0.001f}, {1.5f, 1.5f},    {3.0f, 2.0f},
                   {-1.0f, 0.0f},   {NAN, 0.0f},      {INFINITY, 2.0f}};
    for (const auto& v : volumes) {
        float stored = -1;
        EXPECT_EQ(KLA_SET_MASTERVOLUME(v.given), 1);
        EXPECT_EQ(KLA_GET_MASTERVOLUME(&stored), 1);
        EXPECT_EQ(stored, v.stored) << "given " << v.given;
    }
    EXPECT_EQ(KLA_GET_MASTERVOLUME(nullptr), 0);
    KLA_SET_MASTERVOLUME(1.0f);

    const struct {
        int32_t given, stored;
    } limits[] = {{0, 1}, {-5, 1}, {1, 1}, {17, 17}, {256, 256}, {1000, 256}};
    for (const auto& l : limits) {
        int32_t stored = 0;
        EXPECT_EQ(KLA_SET_MAXCHANNELS(l.given), 1);
        KLA_GET_MAXCHANNELS(&stored);
        EXPECT_EQ(stored, l.stored) << "given " << l.given;
    }
    KLA_SET_MAXCHANNELS(128);
}

// A no-op with the master callback's signature, only used to have a non-null callback to install.
void someCallback(void*, int32_t, int32_t) {}

TEST_F(LifeCycle, MasterCallbackSwitches) {
    ASSERT_EQ(openEngine(testPlugFolder()), 1);
    // Enabling succeeds without a callback, yet disabling then reports 0; with a callback
    // installed both switches report 1.
    EXPECT_EQ(KLA_ENABLE_MASTERCALLBACK(), 1) << "also without a callback";
    EXPECT_EQ(KLA_DISABLE_MASTERCALLBACK(), 0);
    EXPECT_EQ(KLA_ENABLE_MASTERCALLBACK(), 1);
    EXPECT_EQ(KLA_SET_MASTERCALLBACK(someCallback), 1);
    EXPECT_EQ(klaEngine.masterCallbackEnabled.load(), 0) << "a new callback starts disabled";
    EXPECT_EQ(KLA_ENABLE_MASTERCALLBACK(), 1);
    EXPECT_EQ(KLA_DISABLE_MASTERCALLBACK(), 1);
    EXPECT_EQ(KLA_SET_MASTERCALLBACK(nullptr), 1);
}

TEST(Helpers, Arithmetic) {
    // Exact equality holds because the conversion constants are single-precision floats widened to
    // double.
    EXPECT_EQ(KLA_RAD2DEG(1.0), static_cast<double>(57.29578f));
    EXPECT_EQ(KLA_DEG2RAD(2.0), 2.0 * static_cast<double>(0.017453292f));
    // 20 times log10 of 0.5 is about -6.0206 dB; 20 dB gives a factor of exactly 10.
    EXPECT_NEAR(KLA_VOLUME_2_DB(0.5f), -6.0206f, 1e-4);
    EXPECT_NEAR(KLA_VOLUME_2_DB(1.0f), 0.0f, 1e-6);
    EXPECT_NEAR(KLA_DB_2_VOLUME(-6.0206f), 0.5f, 1e-5);
    EXPECT_EQ(KLA_DB_2_VOLUME(20.0f), 10.0f);
    EXPECT_EQ(KLA_POW(2.0, 10.0), 1024.0);
    EXPECT_EQ(KLA_POW(9.0, 0.5), 3.0);
}

TEST(Helpers, KeyCodes) {
    // An empty key queue gives 0.
    EXPECT_EQ(KLA_GET_KEYCODE(), 0);
    fakeConsolePressKey("a");
    fakeConsolePressKey("\x1b");
    fakeConsolePressKey("\xe0H");
    fakeConsolePressKey("\x1b[A");
    // Codes come back in press order: a plain key as itself, a lone escape as 27, the prefixed key
    // as 256 plus its second byte, the escape-bracket sequence as 512 plus its last byte.
    EXPECT_EQ(KLA_GET_KEYCODE(), 'a');
    EXPECT_EQ(KLA_GET_KEYCODE(), 27);
    EXPECT_EQ(KLA_GET_KEYCODE(), 256 + 'H');
    EXPECT_EQ(KLA_GET_KEYCODE(), 2 * 256 + 'A');
    EXPECT_EQ(KLA_GET_KEYCODE(), 0);
}

// The process-exit hook stops a plug-in whose thread is mixing and shuts the engine down:
// the child ends cleanly and the plug-in has finished its WAV file.
TEST(ProcessExit, StopsRunningPlugInAndExits) {
    // mkstemp only reserves a unique name; the file is closed at once so the plug-in in the child
    // can write the WAV there.
    char path[] = "/tmp/kla-exit-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The body runs in a child process; _exit codes 3 and 4 mark setup failures without running
    // exit hooks, while exit(0) runs the engine's process-exit hook with the mixing thread active.
    EXPECT_EXIT(
        {
            setenv("KLA_TESTPLUG_MODE", "realtime", 1);
            setenv("KLA_TESTPLUG_WAV", path, 1);
            if (openEngine(testPlugFolder(), 44100, 2, 64) != 1) _exit(3);
            TestPlug plug = loadTestPlug(testPlugFolder());
            int32_t wave = makeWave(rampSamples(2000));
            KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, nullptr);
            if (!plug.waitBuffers(plug.buffers() + 5, 10000)) _exit(4);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    FILE* file = fopen(path, "rb");
    ASSERT_NE(file, nullptr);
    unsigned char header[44];
    ASSERT_EQ(fread(header, 1, 44, file), 44u);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fclose(file);
    unlink(path);
    // Bytes 40 to 43 of the 44-byte WAV header hold the data chunk size, little-endian.
    uint32_t dataBytes = header[40] | header[41] << 8 | header[42] << 16 | header[43] << 24;
    // With 64 frames of 4 bytes each, one buffer is 256 bytes, so five buffers give at least 1280.
    EXPECT_GE(dataBytes, 5u * 256);
    // The size written into the header matches the bytes actually in the file, which holds only
    // when the header was finished on exit.
    EXPECT_EQ(static_cast<long>(dataBytes), size - 44) << "the header was finished on exit";
}

} // namespace
