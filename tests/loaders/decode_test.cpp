// The MP3 and Ogg Vorbis decode paths on their own: from files made by lame and oggenc into a
// temporary WAV file, checked against the signal the encoder was fed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sound/cpu/device_kernels.h"
#include "sound/loaders/file_decode.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/mp3_decode.h"
#include "sound/loaders/ogg_decode.h"
#include "sound/loaders/ogg_memory_source.h"
#include "tests/loaders/fixtures.h"

namespace {

class DecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        wavPath = dir + "/out.wav";
        out = open(wavPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
    }
    void TearDown() override {
        if (out >= 0) close(out);
        removeTree(dir);
    }

    // decodeToWav over a copy of the file with the guard bytes the loader adds.
    int32_t decodeMp3(const std::string& path, int32_t deviceChannels) {
        klaInstallDeviceKernels(deviceChannels);
        std::vector<uint8_t> bytes = readBytes(path);
        int32_t size = static_cast<int32_t>(bytes.size());
        bytes.resize(bytes.size() + KLA_MP3_GUARD_BYTES, 0);
        return decodeToWav(bytes.data(), size, deviceChannels, out, nullptr);
    }

    std::string dir, wavPath;
    int out = -1;
};

std::vector<int16_t> samplesOf(const PcmWav& wav) {
    return std::vector<int16_t>(wav.samples.begin(), wav.samples.end());
}

// Encoder delay and the frame of stream information lame puts first stay below 3000 frames.
const int32_t kMp3MaxLag = 3000;

TEST_F(DecodeTest, StereoMp3FilesDecodeToTheirSourceOnAStereoDevice) {
    for (const char* kind : {"cbr.mp3", "vbr.mp3", "id3.mp3"}) {
        SCOPED_TRACE(kind);
        const EncodedFixture& f = encodedFixture(kind);
        ASSERT_FALSE(f.path.empty()) << "lame failed";
        ASSERT_EQ(ftruncate(out, 0), 0);
        ASSERT_EQ(decodeMp3(f.path, 2), 0);
        PcmWav wav = readPcmWav(wavPath);
        EXPECT_EQ(wav.formatCode, 1);
        EXPECT_EQ(wav.rate, 44100);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.bits, 16);
        std::vector<int16_t> pcm = samplesOf(wav);
        for (int32_t channel = 0; channel < 2; ++channel) {
            Alignment a = alignScaled(pcm, 2, channel, f.source, 2, 1.0, kMp3MaxLag);
            // Found at all means the whole source, to its last frame, is in the file.
            ASSERT_GE(a.lag, 0) << "source not found in the decoded stream";
            EXPECT_LT(a.relativeError, 0.1) << "channel " << channel;
        }
    }
}

TEST_F(DecodeTest, MonoMp3OnAStereoDeviceKeepsItsRateWithBothChannelsEqual) {
    const EncodedFixture& f = encodedFixture("mono22.mp3");
    ASSERT_FALSE(f.path.empty());
    ASSERT_EQ(decodeMp3(f.path, 2), 0);
    PcmWav wav = readPcmWav(wavPath);
    EXPECT_EQ(wav.rate, 22050);
    ASSERT_EQ(wav.channels, 2);
    for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) {
        ASSERT_EQ(wav.samples[i], wav.samples[i + 1]) << "frame " << i / 2;
    }
    Alignment a = alignScaled(samplesOf(wav), 2, 0, f.source, 1, 1.0, kMp3MaxLag);
    ASSERT_GE(a.lag, 0);
    EXPECT_LT(a.relativeError, 0.15);
}

// A mono device takes a quarter of the channel sum: (1 + 0.8) / 4 of the left source channel.
TEST_F(DecodeTest, StereoMp3OnAMonoDeviceTakesAQuarterOfTheSum) {
    const EncodedFixture& f = encodedFixture("cbr.mp3");
    ASSERT_FALSE(f.path.empty());
    ASSERT_EQ(decodeMp3(f.path, 1), 0);
    PcmWav wav = readPcmWav(wavPath);
    EXPECT_EQ(wav.rate, 44100);
    ASSERT_EQ(wav.channels, 1);
    Alignment a = alignScaled(samplesOf(wav), 1, 0, f.source, 2, 0.45, kMp3MaxLag);
    ASSERT_GE(a.lag, 0);
    EXPECT_LT(a.relativeError, 0.1);
}

TEST_F(DecodeTest, BytesWithoutAnyFrameLeaveAnAllZeroHeader) {
    std::vector<uint8_t> garbage(20000);
    uint32_t x = 12345;
    for (uint8_t& b : garbage) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16) & 0x7F; // never a sync byte
    }
    std::string path = dir + "/garbage.mp3";
    writeBytes(path, garbage);
    EXPECT_EQ(decodeMp3(path, 2), 0);
    EXPECT_EQ(readBytes(wavPath), std::vector<uint8_t>(44, 0));
}

struct OggFile {
    std::vector<uint8_t> bytes;
    KlaOggMemorySource source;
    OggVorbis_File vorbis;
    bool open = false;
};

bool openOgg(OggFile* file, const std::string& path) {
    file->bytes = readBytes(path);
    file->source = {file->bytes.data(), static_cast<int32_t>(file->bytes.size()), 0};
    file->open =
        ov_open_callbacks(&file->source, &file->vorbis, nullptr, 0, klaOggMemoryCallbacks) == 0;
    return file->open;
}

TEST_F(DecodeTest, OggFilesDecodeToTheirSourceWithTheirOwnFormat) {
    // Every channel is kept, also beyond two.
    for (const char* kind : {"stereo.ogg", "mono22.ogg", "exact.ogg", "three.ogg"}) {
        SCOPED_TRACE(kind);
        const EncodedFixture& f = encodedFixture(kind);
        ASSERT_FALSE(f.path.empty()) << "oggenc failed";
        OggFile ogg;
        ASSERT_TRUE(openOgg(&ogg, f.path));
        vorbis_info* info = ov_info(&ogg.vorbis, 0);
        ASSERT_EQ(ftruncate(out, 0), 0);
        EXPECT_EQ(klaDecodeOggToWav(&ogg.vorbis, info->channels, info->rate, out, nullptr), 1);
        ov_clear(&ogg.vorbis);
        PcmWav wav = readPcmWav(wavPath);
        EXPECT_EQ(wav.rate, f.rate);
        EXPECT_EQ(wav.channels, f.channels);
        // Vorbis keeps the exact length, also when it is a whole number of decode chunks.
        EXPECT_EQ(wav.samples.size(), f.source.size());
        std::vector<uint8_t> bytes = readBytes(wavPath);
        EXPECT_EQ(bytes.size(), 44 + 2 * f.source.size());
        for (int32_t channel = 0; channel < f.channels; ++channel) {
            Alignment a =
                alignScaled(samplesOf(wav), f.channels, channel, f.source, f.channels, 1.0, 0);
            ASSERT_EQ(a.lag, 0);
            EXPECT_LT(a.relativeError, 0.1);
        }
    }
}

TEST(OggMemorySource, ReadsSeeksAndTellsWithinTheCopy) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    KlaOggMemorySource source = {data, 5, 0};
    const ov_callbacks& cb = klaOggMemoryCallbacks;
    uint8_t buffer[8] = {};
    EXPECT_EQ(cb.seek_func(&source, -1, SEEK_END), 4);
    EXPECT_EQ(cb.read_func(buffer, 1, 8, &source), 1u) << "the last byte alone";
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(cb.read_func(buffer, 1, 8, &source), 0u);
    EXPECT_EQ(cb.seek_func(&source, 1, SEEK_SET), 1);
    EXPECT_EQ(cb.seek_func(&source, 2, SEEK_CUR), 3);
    EXPECT_EQ(cb.tell_func(&source), 3);
    EXPECT_EQ(cb.seek_func(&source, 100, SEEK_SET), 100) << "past the end is allowed";
    EXPECT_EQ(cb.read_func(buffer, 1, 8, &source), 0u);
    EXPECT_EQ(cb.seek_func(&source, -200, SEEK_CUR), -100);
    EXPECT_EQ(cb.read_func(buffer, 1, 8, &source), 0u) << "nothing before the start";
    EXPECT_EQ(cb.tell_func(&source), -100);
    EXPECT_EQ(cb.seek_func(&source, 0, 7), -100) << "an unknown origin leaves the position";
    EXPECT_EQ(cb.seek_func(&source, 1LL << 40, SEEK_SET), -1) << "too far to represent";
    EXPECT_EQ(cb.tell_func(&source), -100);
    EXPECT_EQ(cb.close_func(&source), 1);
}

} // namespace

// The wave size limit holds on every path of the any-file decoder, also for MP3 and Ogg
// Vorbis, which go through a WAV file in memory: a limit of the wave's size passes, one byte
// less is refused with the reason.
TEST(DecodeFileLimit, MaxWaveBytesHoldsForMp3AndVorbis) {
    klaInstallDeviceKernels(2);
    struct Case {
        const char* kind;
        int32_t waveBytes; // 44,100 Hz stereo 16-bit; 0: as the unlimited decode gives it
    } cases[] = {{"tone.mp3", 44100 * 4}, {"stereo.ogg", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const EncodedFixture& f = encodedFixture(c.kind);
        ASSERT_FALSE(f.path.empty()) << "the encoder failed";
        std::vector<uint8_t> bytes = readBytes(f.path);
        int32_t size = static_cast<int32_t>(bytes.size());
        bytes.resize(bytes.size() + KLA_MP3_GUARD_BYTES, 0);
        int32_t waveBytes = c.waveBytes;
        if (waveBytes == 0) {
            void* samples = nullptr;
            ASSERT_EQ(klaDecodeFile(bytes.data(), size, 44100, 2, INT32_MAX, &samples, &waveBytes),
                      1)
                << klaLoadErrorText();
            free(samples);
            ASSERT_GT(waveBytes, 44100 * 4 / 2);
        }
        for (int64_t limit : {static_cast<int64_t>(waveBytes), waveBytes - int64_t{1}}) {
            void* samples = nullptr;
            int32_t length = 0;
            klaLoadErrorClear();
            int32_t ok = klaDecodeFile(bytes.data(), size, 44100, 2, limit, &samples, &length);
            if (limit == waveBytes) {
                EXPECT_EQ(ok, 1) << klaLoadErrorText();
                EXPECT_EQ(length, waveBytes);
            } else {
                EXPECT_EQ(ok, 0) << "a wave of " << length << " bytes passed a limit of " << limit;
                std::string reason = "the sound is too long for a wave (more than " +
                                     std::to_string(limit) + " bytes at the device's format)";
                EXPECT_EQ(klaLoadErrorText(), reason);
            }
            if (ok) free(samples);
        }
    }
}

// A small file can decode to far more than the limit allows: 40 s of a tone, encoded at a low
// rate, are a few hundred kilobytes and decode to 7 MB. The decoding into memory must stop
// near the limit rather than hold all of it first. The file size limit catches it: memory
// files obey it too, so a decoder that wrote everything would fail on a refused write, with
// another reason, long before its end.
TEST(DecodeFileLimit, DecodingStopsNearTheLimitInsteadOfHoldingTheWholeFile) {
    klaInstallDeviceKernels(2);
    const rlim_t kWriteLimit = 2 * 1024 * 1024;
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(
        runTool("sox -n -r 44100 -c 2 -b 16 '" + dir + "/long.wav' synth 40 sine 1000 vol 0.3"));
    ASSERT_TRUE(runTool("lame --quiet -b 32 '" + dir + "/long.wav' '" + dir + "/long.mp3'"));
    ASSERT_TRUE(runTool("oggenc -Q -q 0 -o '" + dir + "/long.ogg' '" + dir + "/long.wav'"));
    for (const char* name : {"long.mp3", "long.ogg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readBytes(dir + "/" + name);
        ASSERT_FALSE(bytes.empty());
        int32_t size = static_cast<int32_t>(bytes.size());
        bytes.resize(bytes.size() + KLA_MP3_GUARD_BYTES, 0);
        const int64_t limit = 44100 * 4; // one second
        struct rlimit before;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        struct rlimit capped = before;
        capped.rlim_cur = kWriteLimit;
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
        void* samples = nullptr;
        int32_t length = 0;
        klaLoadErrorClear();
        int32_t ok = klaDecodeFile(bytes.data(), size, 44100, 2, limit, &samples, &length);
        std::string reason = klaLoadErrorText();
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, oldHandler);
        if (ok) free(samples);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(reason, "the sound is too long for a wave (more than 176400 bytes at the "
                          "device's format)");
    }
    removeTree(dir);
}
