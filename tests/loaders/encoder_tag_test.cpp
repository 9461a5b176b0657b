// The encoder tag in lame's info frame, and MP3 decoding that keeps exactly the encoded
// samples when the tag is there (and everything, as before, when it is not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include "sound/cpu/device_kernels.h"
#include "sound/loaders/mp3_decode.h"
#include "sound/loaders/mp3_encoder_tag.h"
#include "tests/loaders/fixtures.h"

namespace {

struct TagCase {
    const char* kind;
    int32_t sourceFrames;
    int32_t rate, samplesPerFrame;
};

const TagCase kTagged[] = {
    {"cbr.mp3", 26460, 44100, 1152},  {"vbr.mp3", 26460, 44100, 1152},
    {"id3.mp3", 26460, 44100, 1152},  {"mono22.mp3", 13230, 22050, 576},
    {"tone.mp3", 44100, 44100, 1152},
};

TEST(EncoderTag, LameInfoFramesGiveTheSourceLength) {
    for (const TagCase& k : kTagged) {
        SCOPED_TRACE(k.kind);
        const EncodedFixture& f = encodedFixture(k.kind);
        ASSERT_FALSE(f.path.empty()) << "lame failed";
        std::vector<uint8_t> bytes = readBytes(f.path);
        KlaMp3EncoderTag tag;
        ASSERT_EQ(klaMp3FindEncoderTag(bytes.data(), bytes.size(), &tag), 1);
        EXPECT_EQ(tag.sampleRate, k.rate);
        EXPECT_EQ(tag.samplesPerFrame, k.samplesPerFrame);
        EXPECT_EQ(tag.encoderDelay, 576);
        EXPECT_EQ(int64_t(tag.frameCount) * tag.samplesPerFrame - tag.encoderDelay - tag.endPadding,
                  k.sourceFrames);
        // The first audio frame follows the info frame (behind the ID3v2 tag, if any).
        ASSERT_LT(tag.audioStart + 1, int64_t(bytes.size()));
        EXPECT_EQ(bytes[tag.audioStart], 0xFF);
        EXPECT_EQ(strstr(k.kind, "id3") ? tag.audioStart > 300000 : tag.audioStart < 1000, true);
    }
}

TEST(EncoderTag, NoTagOrADamagedOneIsNotTaken) {
    std::vector<uint8_t> plain = readBytes(encodedFixture("notag.mp3").path);
    std::vector<uint8_t> tagged = readBytes(encodedFixture("cbr.mp3").path);
    ASSERT_FALSE(plain.empty() || tagged.empty());
    KlaMp3EncoderTag tag;
    EXPECT_EQ(klaMp3FindEncoderTag(plain.data(), plain.size(), &tag), 0);
    // One changed byte in the tag's checksummed part, one in its checksum.
    ASSERT_EQ(klaMp3FindEncoderTag(tagged.data(), tagged.size(), &tag), 1);
    ASSERT_EQ(memcmp(&tagged[0x9C], "LAME", 4), 0) << "the tag is not where it was";
    for (size_t at : {size_t(0x9C + 21), size_t(0x9C + 35)}) {
        std::vector<uint8_t> damaged = tagged;
        damaged[at] ^= 0x10;
        EXPECT_EQ(klaMp3FindEncoderTag(damaged.data(), damaged.size(), &tag), 0) << at;
    }
    // Cut inside the info frame; nothing at all.
    EXPECT_EQ(klaMp3FindEncoderTag(tagged.data(), 150, &tag), 0);
    EXPECT_EQ(klaMp3FindEncoderTag(tagged.data(), 0, &tag), 0);
}

class TagDecode : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        wavPath = dir + "/out.wav";
    }
    void TearDown() override { removeTree(dir); }

    // decodeToWav on a stereo device, over a copy with the guard bytes the loader adds.
    PcmWav decode(const std::string& path) {
        klaInstallDeviceKernels(2);
        std::vector<uint8_t> bytes = readBytes(path);
        int32_t size = static_cast<int32_t>(bytes.size());
        bytes.resize(bytes.size() + KLA_MP3_GUARD_BYTES, 0);
        int out = open(wavPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out, 0);
        EXPECT_EQ(decodeToWav(bytes.data(), size, 2, out, nullptr), 0);
        close(out);
        return readPcmWav(wavPath);
    }
    std::string dir, wavPath;
};

// Relative RMS error of the decoded left channel against the source's first channel, the
// decoded stream shifted by `lag` frames (negative: it starts late).
double errorAtLag(const PcmWav& decoded, const EncodedFixture& f, int32_t lag) {
    double error = 0, signal = 0;
    size_t frames = f.source.size() / f.channels;
    for (size_t i = 0; i < frames; ++i) {
        int64_t at = int64_t(i) + lag;
        double d = at >= 0 && size_t(at) * 2 < decoded.samples.size() ? decoded.samples[at * 2] : 0;
        double s = f.source[i * f.channels];
        error += (d - s) * (d - s);
        signal += s * s;
    }
    return sqrt(error / signal);
}

// The lag in [expected - 3, expected + 3] where the source fits best.
int32_t bestLag(const PcmWav& decoded, const EncodedFixture& f, int32_t expected) {
    int32_t best = expected - 3;
    for (int32_t lag = expected - 3; lag <= expected + 3; ++lag) {
        if (errorAtLag(decoded, f, lag) < errorAtLag(decoded, f, best)) best = lag;
    }
    return best;
}

TEST_F(TagDecode, TaggedFilesDecodeToExactlyTheEncodedSamples) {
    for (const TagCase& k : kTagged) {
        SCOPED_TRACE(k.kind);
        const EncodedFixture& f = encodedFixture(k.kind);
        ASSERT_FALSE(f.path.empty());
        PcmWav wav = decode(f.path);
        EXPECT_EQ(wav.rate, k.rate);
        ASSERT_EQ(wav.channels, 2);
        EXPECT_EQ(int32_t(wav.samples.size() / 2), k.sourceFrames);
        EXPECT_EQ(bestLag(wav, f, 0), 0) << "not sample-aligned with the source";
        EXPECT_LT(errorAtLag(wav, f, 0), 0.15);
    }
}

// Without the tag nothing is cut: every frame's samples, the signal behind lame's encoder
// delay and the decoder's.
TEST_F(TagDecode, UntaggedFilesKeepEveryDecodedSample) {
    const EncodedFixture& f = encodedFixture("notag.mp3");
    ASSERT_FALSE(f.path.empty());
    PcmWav wav = decode(f.path);
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.samples.size() / 2 % 1152, 0u);
    EXPECT_GE(wav.samples.size() / 2, 26460u + 576 + 529);
    EXPECT_EQ(bestLag(wav, f, 576 + 529), 576 + 529);
}

} // namespace
