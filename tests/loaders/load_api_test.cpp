// KLA_LOAD_WAVFILE, KLA_LOAD_MP3FILE and KLA_LOAD_OGGFILE through the engine, opened on the
// test plug-in: waves in the device format, temporary files, and bad input of every kind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/loaders/temp_counters.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"

namespace {

// Offset of the first Ogg page with a granule position, i.e. past the three Vorbis headers.
size_t firstAudioPage(const std::vector<uint8_t>& ogg) {
    for (size_t at = 0; at + 27 <= ogg.size(); ++at) {
        if (memcmp(&ogg[at], "OggS", 4) != 0) continue;
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | ogg[at + 6 + i];
        if (granule != 0 && granule != ~0ull) return at;
    }
    return 0;
}

TEST_F(LoadApi, NullHandleOrClosedEngineLoadsNothing) {
    std::string mp3 = copyIn("cbr.mp3");
    std::string ogg = copyIn("stereo.ogg");
    std::string wav = soxWav(dir, "a.wav", 44100, 2, 16, {1, 2, 3, 4});
    EXPECT_EQ(KLA_LOAD_WAVFILE(wav.c_str(), nullptr), 0);
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), nullptr, nullptr), 0);

    KLA_EXIT();
    uint32_t mp3Count = tempFileCounter, oggCount = oggTempFileCounter;
    int32_t wave = 7;
    EXPECT_EQ(KLA_LOAD_WAVFILE(wav.c_str(), &wave), 0);
    EXPECT_EQ(wave, -1);
    wave = 7;
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &wave, ""), 0);
    EXPECT_EQ(wave, -1);
    wave = 7;
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &wave, ""), 0);
    EXPECT_EQ(wave, -1);
    EXPECT_EQ(tempFileCounter, mp3Count) << "no file may be read";
    EXPECT_EQ(oggTempFileCounter, oggCount);
    expectOnly({mp3, ogg, "a.wav"});
}

TEST_F(LoadApi, WavFilesBecomeWavesByTheSlotRule) {
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK); // the samples below are the picking rule's
    std::string u8 = soxWav(dir, "u8.wav", 22050, 1, 8, {0, 128, 255});
    std::string s16 = soxWav(dir, "s16.wav", 44100, 2, 16, {32767, -32768});
    int32_t first = -1, second = -1, third = -1;
    ASSERT_EQ(KLA_LOAD_WAVFILE(u8.c_str(), &first), 1);
    ASSERT_EQ(KLA_LOAD_WAVFILE(s16.c_str(), &second), 1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(waveSamples(first), (std::vector<int16_t>{-16384, -16384, -16384, -16384, 0, 0, 0, 0,
                                                        16256, 16256, 16256, 16256}));
    EXPECT_EQ(waveSamples(second), (std::vector<int16_t>{16384, -16384}));
    int32_t length = -1;
    ASSERT_EQ(KLA_GET_WAVELENGTH(first, &length), 1);
    EXPECT_EQ(length, 0); // six frames at 44,100 Hz

    // A rejected file leaves the table alone; a freed slot is taken again.
    writeBytes(dir + "/bad.wav", std::vector<uint8_t>(100, 'x'));
    int32_t bad = 5;
    EXPECT_EQ(KLA_LOAD_WAVFILE("bad.wav", &bad), 0);
    EXPECT_EQ(bad, -1);
    int32_t gone = first;
    ASSERT_EQ(KLA_DESTROY_WAVE(&gone), 1);
    ASSERT_EQ(KLA_LOAD_WAVFILE(s16.c_str(), &third), 1);
    EXPECT_EQ(third, first);
}

struct DecodedCase {
    const char* kind;
    int32_t rate, channels;
    double scale;        // the wave against the source
    int32_t waveStep;    // device frames per source frame when upsampling (each repeated)
    int32_t sourceStep;  // source frames per device frame when downsampling
    int32_t exactFrames; // the source's length at the device rate
};

// The loaded wave holds the source at half scale, resampled to the device rate; a mono device
// gets 16383/65534 of the channel sum, and an MP3 on a mono device a quarter of the sum first.
// lame's files carry the encoder tag, so their waves too start and end with the source.
TEST_F(LoadApi, Mp3AndOggFilesLoadAsTheirSourceInTheDeviceFormat) {
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK); // the frame steps below are the picking rule's
    const DecodedCase cases[] = {
        {"cbr.mp3", 44100, 2, 0.5, 1, 1, 26460},     {"vbr.mp3", 44100, 2, 0.5, 1, 1, 26460},
        {"id3.mp3", 44100, 2, 0.5, 1, 1, 26460},     {"mono22.mp3", 44100, 2, 0.5, 2, 1, 26460},
        {"cbr.mp3", 44100, 1, 0.225, 1, 1, 26460},   {"cbr.mp3", 22050, 2, 0.5, 1, 2, 13230},
        {"stereo.ogg", 44100, 2, 0.5, 1, 1, 26460},  {"mono22.ogg", 44100, 2, 0.5, 2, 1, 26460},
        {"stereo.ogg", 44100, 1, 0.45, 1, 1, 26460}, {"stereo.ogg", 22050, 2, 0.5, 1, 2, 13230},
    };
    for (const DecodedCase& k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " on " + std::to_string(k.rate) + " Hz, " +
                     std::to_string(k.channels) + " channel(s)");
        openDevice(k.rate, k.channels);
        const EncodedFixture& f = encodedFixture(k.kind);
        ASSERT_FALSE(f.path.empty());
        bool mp3 = strstr(k.kind, ".mp3") != nullptr;
        int32_t wave = -1;
        ASSERT_EQ(mp3 ? KLA_LOAD_MP3FILE(f.path.c_str(), &wave, nullptr)
                      : KLA_LOAD_OGGFILE(f.path.c_str(), &wave, nullptr),
                  1);
        std::vector<int16_t> samples = waveSamples(wave);
        int32_t ch = k.channels;
        EXPECT_EQ(static_cast<int32_t>(samples.size()) / ch, k.exactFrames);
        if (ch == 2) {
            // A mono source lands on both channels alike.
            for (size_t i = 0; f.channels == 1 && i + 1 < samples.size(); i += 2) {
                ASSERT_EQ(samples[i], samples[i + 1]) << "frame " << i / 2;
            }
        }
        // Upsampled: each source frame twice in a row, from the wave's first frame on.
        std::vector<int16_t> picked;
        for (size_t frame = 0; frame * ch < samples.size(); frame += k.waveStep) {
            if (k.waveStep == 2 && (frame + 1) * ch < samples.size()) {
                ASSERT_EQ(samples[frame * ch], samples[(frame + 1) * ch]) << "frame " << frame;
            }
            for (int32_t c = 0; c < ch; ++c) picked.push_back(samples[frame * ch + c]);
        }
        // Downsampled: every second source frame.
        std::vector<int32_t> reference;
        for (size_t frame = 0; frame * f.channels < f.source.size(); frame += k.sourceStep) {
            for (int32_t c = 0; c < f.channels; ++c) {
                reference.push_back(f.source[frame * f.channels + c]);
            }
        }
        for (int32_t c = 0; c < ch; ++c) {
            Alignment a = alignScaled(picked, ch, c, reference, f.channels, k.scale, 0);
            ASSERT_GE(a.lag, 0) << "the whole source is not in the wave";
            EXPECT_LT(a.relativeError, 0.15) << "channel " << c;
        }
        EXPECT_EQ(KLA_DESTROY_WAVE(&wave), 1);
    }
    expectOnly({});
}

TEST_F(LoadApi, AutomaticTemporaryNamesCountUpAndReplaceStaleFiles) {
    std::string mp3 = copyIn("mono22.mp3");
    std::string ogg = copyIn("mono22.ogg");
    // Stale files under the next names, and a planted link that is left alone with the file
    // it leads to (that load goes through the private temporary folder).
    writeBytes(dir + "/victim.txt", {'k', 'e', 'e', 'p'});
    uint32_t m = tempFileCounter, o = oggTempFileCounter;
    for (uint32_t i = 1; i <= 3; ++i) {
        writeBytes(dir + "/tmpfilemp3" + std::to_string(m + i) + ".wav", {'o', 'l', 'd'});
    }
    std::string link = "tmpfileogg" + std::to_string(o + 1) + ".wav";
    ASSERT_EQ(symlink("victim.txt", link.c_str()), 0);
    writeBytes(dir + "/tmpfileogg" + std::to_string(o + 2) + ".wav", {'o', 'l', 'd'});
    for (int i = 0; i < 3; ++i) {
        int32_t wave = -1;
        EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &wave, ""), 1);
    }
    for (int i = 0; i < 2; ++i) {
        int32_t wave = -1;
        EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &wave, nullptr), 1);
    }
    EXPECT_EQ(tempFileCounter, m + 3);
    EXPECT_EQ(oggTempFileCounter, o + 2);
    EXPECT_EQ(readBytes(dir + "/victim.txt"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    expectOnly({mp3, ogg, "victim.txt", link});
}

TEST_F(LoadApi, NamedTemporaryFileIsUsedAndDeleted) {
    std::string mp3 = copyIn("cbr.mp3");
    std::string ogg = copyIn("stereo.ogg");
    writeBytes(dir + "/mine.wav", {'o', 'l', 'd'});
    int32_t wave = -1;
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &wave, "mine.wav"), 1);
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &wave, "mine.wav"), 1);
    expectOnly({mp3, ogg});
}

// An installed game may run from a folder it cannot write to: the temporary file then goes to
// the system's temporary folder (TMPDIR), and is removed from there too.
TEST_F(LoadApi, UnwritableWorkingFolderFallsBackToThePrivateTemporaryFolder) {
    std::string mp3 = dir + "/" + copyIn("cbr.mp3");
    std::string ogg = dir + "/" + copyIn("stereo.ogg");
    std::string gone = dir + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0); // nothing can be created in it any more
    int32_t wave = -1;
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &wave, nullptr), 1);
    EXPECT_GE(wave, 0);
    wave = -1;
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &wave, ""), 1);
    EXPECT_GE(wave, 0);
    wave = -1;
    EXPECT_EQ(KLA_LOAD_MP3FILE(mp3.c_str(), &wave, "/no/such/folder/t.wav"), 1);
    EXPECT_GE(wave, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A name that cannot be cleared (a folder is in the way) falls back the same way.
    ASSERT_EQ(mkdir((dir + "/taken.wav").c_str(), 0700), 0);
    wave = -1;
    EXPECT_EQ(KLA_LOAD_OGGFILE(ogg.c_str(), &wave, "taken.wav"), 1);
    EXPECT_GE(wave, 0);
    expectOnly({"cbr.mp3", "stereo.ogg", "taken.wav"});
}

TEST_F(LoadApi, BadInputFailsCleanlyAndLeavesNothingBehind) {
    std::vector<uint8_t> ogg = readBytes(encodedFixture("stereo.ogg").path);
    std::vector<uint8_t> mp3 = readBytes(encodedFixture("cbr.mp3").path);
    size_t audio = firstAudioPage(ogg);
    ASSERT_GT(audio, 0u);
    ASSERT_GT(ogg.size(), audio + 2000);
    ASSERT_GT(mp3.size(), 8000u);
    std::vector<uint8_t> noSync(20000);
    uint32_t x = 99;
    for (uint8_t& b : noSync) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16) & 0x7F;
    }
    std::vector<uint8_t> corrupt = ogg; // audio pages whose checksums no longer fit
    for (size_t i = audio + 100; i < audio + 1100; ++i) corrupt[i] ^= 0x5A;
    std::vector<uint8_t> headersOnly(ogg.begin(), ogg.begin() + audio);
    std::vector<uint8_t> text = {'n', 'o', ' ', 's', 'o', 'u', 'n', 'd', '\n'};

    struct Case {
        const char* name;
        bool isMp3;
        std::vector<uint8_t> bytes;
        bool advancesCounter;
    } cases[] = {
        {"empty mp3", true, {}, false},
        {"garbage mp3", true, noSync, true},
        {"text mp3", true, text, true},
        {"ogg given as mp3", true, std::vector<uint8_t>(ogg.begin(), ogg.begin() + 58), true},
        {"empty ogg", false, {}, false},
        {"garbage ogg", false, noSync, false},
        {"mp3 given as ogg", false, mp3, false},
        {"corrupt ogg", false, corrupt, true},
        {"ogg cut after its headers", false, headersOnly, true},
    };
    int32_t probe = -1;
    std::string good = soxWav(dir, "good.wav", 44100, 2, 16, {1, 2});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        writeBytes(dir + "/input", k.bytes);
        uint32_t before = k.isMp3 ? tempFileCounter.load() : oggTempFileCounter.load();
        int32_t wave = 3;
        int32_t result = k.isMp3 ? KLA_LOAD_MP3FILE("input", &wave, nullptr)
                                 : KLA_LOAD_OGGFILE("input", &wave, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(wave, -1);
        uint32_t after = k.isMp3 ? tempFileCounter.load() : oggTempFileCounter.load();
        EXPECT_EQ(after - before, k.advancesCounter ? 1u : 0u);
        expectOnly({"input", "good.wav"});
    }
    int32_t wave = 3;
    EXPECT_EQ(KLA_LOAD_MP3FILE("missing.mp3", &wave, nullptr), 0);
    EXPECT_EQ(wave, -1);
    EXPECT_EQ(KLA_LOAD_OGGFILE("missing.ogg", &wave, nullptr), 0);
    // The wave table never saw any of them: the first load takes slot 0.
    ASSERT_EQ(KLA_LOAD_WAVFILE(good.c_str(), &probe), 1);
    EXPECT_EQ(probe, 0);
}

// Loads one MP3 over and over through the temporary file "shared.wav"; every wave must equal
// the first. Two processes doing this in one folder use that name at the same time. Returns
// what went wrong, or an empty text.
std::string loadRepeatedly(const std::string& mp3, int32_t times) {
    std::vector<int16_t> first;
    for (int32_t i = 0; i < times; ++i) {
        int32_t wave = -1;
        if (KLA_LOAD_MP3FILE(mp3.c_str(), &wave, "shared.wav") != 1)
            return "load " + std::to_string(i) + " failed";
        std::vector<int16_t> samples = waveSamples(wave);
        if (i == 0) first = samples;
        if (samples != first) return "load " + std::to_string(i) + " differs from the first";
        if (KLA_DESTROY_WAVE(&wave) != 1) return "wave " + std::to_string(i) + " not destroyed";
    }
    return "";
}

// Each process must get its own file's data back although the other one deletes and
// recreates the same name meanwhile. The partner is a child of this process with an engine
// of its own.
TEST_F(LoadApi, SharedFolderWithAnotherProcessLoadsTheRightData) {
    std::string mine = copyIn("mono22.mp3");
    std::string partners = copyIn("cbr.mp3");
    KLA_EXIT(); // each process starts its engine after the fork
    fflush(nullptr);
    pid_t partner = fork();
    ASSERT_GE(partner, 0);
    if (partner == 0) {
        alarm(120); // a hang ends the partner, and the test fails
        if (KLA_INIT(44100, 2, 3, 256, -1) != 1) _exit(2);
        std::string problem = loadRepeatedly(partners, 25);
        KLA_EXIT();
        if (!problem.empty()) fprintf(stderr, "partner: %s\n", problem.c_str());
        _exit(problem.empty() ? 0 : 1);
    }
    openDevice(44100, 2);
    EXPECT_EQ(loadRepeatedly(mine, 50), "");
    int status = 0;
    ASSERT_EQ(waitpid(partner, &status, 0), partner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the partner's loads failed";
    expectOnly({mine, partners});
}

} // namespace
