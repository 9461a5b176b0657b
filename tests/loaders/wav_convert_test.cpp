// The WAV reader and converter on their own, with a fixed device format: files written by
// sox from samples the tests choose, and hand-edited variants of them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sound/kla.h"
#include "sound/loaders/wav_convert.h"
#include "sound/loaders/wav_format.h"
#include "tests/loaders/fixtures.h"

namespace {

struct Converted {
    bool ok = false;
    std::vector<int16_t> samples;
};

// Asks convertWav for 16-bit samples. The byte length is halved into a sample count, and the
// buffer is copied out and released with free. On failure the samples stay empty.
Converted convert(const std::string& path, int32_t rate, int32_t channels) {
    Converted result;
    void* samples = nullptr;
    int32_t byteLength = -1;
    result.ok = convertWav(path.c_str(), rate, 16, channels, &samples, &byteLength) == 1;
    if (result.ok) {
        const int16_t* s = static_cast<const int16_t*>(samples);
        result.samples.assign(s, s + byteLength / 2);
        free(samples);
    }
    return result;
}

// Overwrites in place, least significant byte first; the bytes at `at` must already exist.
void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Each test gets its own scratch folder. TearDown puts the rate converter back to SOXR because
// several tests switch it to PICK.
class WavConvert : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        KLA_SET_RATECONVERTER(KLA_RATECONVERTER_SOXR);
        removeTree(dir);
    }
    std::string wav(const std::string& name, int32_t rate, int32_t channels, int32_t bits,
                    const std::vector<int32_t>& samples) {
        std::string path = soxWav(dir, name, rate, channels, bits, samples);
        EXPECT_FALSE(path.empty()) << "sox failed for " << name;
        return path;
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir + "/" + name;
        writeBytes(path, bytes);
        return path;
    }
    std::string dir;
};

// Same rate and channels, so only the scale changes: 32767 becomes 16384 and 12345 becomes 6173.
TEST_F(WavConvert, SixteenBitStereoAtTheDeviceRateIsCopiedAtHalfScale) {
    std::string path = wav("s16.wav", 44100, 2, 16, {32767, 100, 1, -1, -32768, 12345});
    Converted c = convert(path, 44100, 2);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.samples, (std::vector<int16_t>{16384, 50, 0, 0, -16384, 6173}));
}

// 8-bit samples are unsigned around 128: 0, 128 and 255 become -16384, 0 and 16256, which is (255
// - 128) * 128. Doubling the rate with PICK repeats each frame, and mono fills both channels, so
// each input sample gives four values.
TEST_F(WavConvert, EightBitMonoIsDoubledOntoBothChannelsOfAFasterStereoDevice) {
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK);
    std::string path = wav("u8.wav", 22050, 1, 8, {0, 128, 255});
    Converted c = convert(path, 44100, 2);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.samples, (std::vector<int16_t>{-16384, -16384, -16384, -16384, 0, 0, 0, 0, 16256,
                                               16256, 16256, 16256}));
}

// Each channel keeps its own value: 64 gives (64 - 128) * 128 = -8192 and 200 gives 9216.
TEST_F(WavConvert, EightBitStereoKeepsItsChannelsApart) {
    std::string path = wav("u8s.wav", 32000, 2, 8, {0, 255, 128, 64, 200, 129});
    Converted c = convert(path, 32000, 2);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.samples, (std::vector<int16_t>{-16384, 16256, 0, -8192, 9216, 128}));
}

// A mono device sums both channels; the gain differs between the two resampling directions.
TEST_F(WavConvert, MonoDeviceSumsTheChannelsWithTheGainOfItsDirection) {
    // Each case's expectations sit near a quarter of the channel sum. 12345 + 321 = 12666 gives
    // 3166 at an equal rate and 3167 when resampling down, and opposite channels cancel to 0.
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK);
    struct Case {
        int32_t left, right, upOrEqual, down;
    } cases[] = {
        {32767, 32767, 16383, 16384}, {32767, -32768, 0, 0},    {-32768, -32768, -16383, -16384},
        {1000, -999, 0, 0},           {12345, 321, 3166, 3167},
    };
    for (const Case& k : cases) {
        std::vector<int32_t> frames;
        for (int i = 0; i < 480; ++i) {
            frames.push_back(k.left);
            frames.push_back(k.right);
        }
        std::string path = wav("m.wav", 48000, 2, 16, frames);
        Converted equal = convert(path, 48000, 1);
        ASSERT_TRUE(equal.ok);
        // 480 frames at 48 kHz last 10 ms, which is 441 frames at 44.1 kHz.
        ASSERT_EQ(equal.samples.size(), 480u);
        EXPECT_EQ(equal.samples[0], k.upOrEqual) << k.left << "," << k.right;
        EXPECT_EQ(equal.samples[479], k.upOrEqual);
        Converted down = convert(path, 44100, 1);
        ASSERT_TRUE(down.ok);
        ASSERT_EQ(down.samples.size(), 441u);
        EXPECT_EQ(down.samples[0], k.down) << k.left << "," << k.right;
        EXPECT_EQ(down.samples[439], k.down);
        EXPECT_EQ(down.samples[440], 0) << "the last frame of a downsampled wave stays silent";
    }
}

// Source frame n holds 16 * n - 16000, so every output sample tells which frame it came from.
int64_t sourceIndexOf(int16_t sample) {
    // Undoes the halving and the ramp: frame 1000 holds 0, its output is 0, and (0 + 16000) / 16 =
    // 1000.
    return llround((2.0 * sample + 16000.0) / 16.0);
}

TEST_F(WavConvert, ResamplingPicksTheNearestLowerOrFirstSourceFrame) {
    KLA_SET_RATECONVERTER(KLA_RATECONVERTER_PICK);
    // 1999 frames keep the ramp within 16 bits, from -16000 up to 15968.
    const int32_t nIn = 1999;
    std::vector<int32_t> ramp;
    for (int32_t n = 0; n < nIn; ++n) ramp.push_back(16 * n - 16000);
    struct Case {
        int32_t source, device;
    } cases[] = {{22050, 44100}, {32000, 44100}, {44100, 44100}, {48000, 44100},
                 {44100, 48000}, {44100, 22050}, {8000, 48000},  {48000, 11025}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.source) + " Hz file on a " + std::to_string(k.device) +
                     " Hz device");
        std::string path = wav("ramp.wav", k.source, 1, 16, ramp);
        Converted c = convert(path, k.device, 2);
        ASSERT_TRUE(c.ok);
        // The expected output length, e.g. 1999 * 44100 / 48000 = 1836.6, rounded to 1837.
        int64_t nOut = llround(static_cast<double>(nIn) * k.device / k.source);
        ASSERT_EQ(static_cast<int64_t>(c.samples.size()), 2 * nOut);
        // Equal rates count as upsampling.
        bool up = nIn <= nOut;
        for (int64_t i = 0; i < nOut; ++i) {
            int16_t left = c.samples[2 * i], right = c.samples[2 * i + 1];
            ASSERT_EQ(left, right) << "frame " << i;
            // Exact-rational expectation; where it lands exactly on a frame boundary the running
            // double sum may fall either side of it.
            int64_t scaled = i * k.source;
            int64_t expected, other;
            if (up) {
                // Upsampling takes the source frame at or below i * source / device. For 22050 to
                // 44100 Hz, output frame 3 maps to 66150 / 44100, which is frame 1.
                expected = scaled / k.device;
                other = scaled % k.device == 0 && i > 0 ? expected - 1 : expected;
                // Output frames beyond the last source frame must be silent.
                if (expected >= nIn) {
                    EXPECT_EQ(left, 0) << "frame " << i << " lies past the source";
                    continue;
                }
            } else {
                if (i == nOut - 1) {
                    EXPECT_EQ(left, 0) << "the last downsampled frame stays silent";
                    continue;
                }
                // Downsampling rounds up: for 48000 to 44100 Hz, output frame 1 maps to ceil(48000
                // / 44100) = 2.
                expected = (scaled + k.device - 1) / k.device;
                other = scaled % k.device == 0 && i > 0 ? expected + 1 : expected;
            }
            int64_t got = sourceIndexOf(left);
            EXPECT_TRUE(got == expected || got == other)
                << "output frame " << i << " holds source frame " << got << ", expected "
                << expected;
            // 2 * left restores the ramp value within the rounding of the halving.
            EXPECT_NEAR(2 * left, ramp[got], 2);
        }
    }
}

// Variants of one sox-made file must load exactly like it.
TEST_F(WavConvert, ChunkLayoutVariantsLoadLikeThePlainFile) {
    std::vector<int32_t> samples = chirpSignal(32000, 2, 300, 30000);
    std::string plainPath = wav("plain.wav", 32000, 2, 16, samples);
    std::vector<uint8_t> plain = readBytes(plainPath);
    // 44 header bytes and 1200 data bytes, 300 frames of 16-bit stereo, which fixes the offsets
    // that the edits below use.
    ASSERT_EQ(plain.size(), 44u + 1200u);
    Converted reference = convert(plainPath, 44100, 2);
    ASSERT_TRUE(reference.ok);

    // A LIST chunk (whose text mentions neither tag) before "fmt ".
    std::vector<uint8_t> list(plain.begin(), plain.begin() + 12);
    // The chunk size 0x0e counts INFO, ISFT, its 4-byte size and the 2-byte text x\0; sizeof - 1
    // drops the literal's own terminating NUL.
    const char info[] = "LIST\x0e\0\0\0INFOISFT\x02\0\0\0x\0";
    list.insert(list.end(), info, info + sizeof info - 1);
    list.insert(list.end(), plain.begin() + 12, plain.end());

    // A format chunk of 18 bytes (an empty extension).
    std::vector<uint8_t> fmt18(plain.begin(), plain.begin() + 36);
    // Offset 16 is the format chunk size, raised from 16 to 18. The two zero bytes pushed next
    // fill the extension before the data chunk at 36.
    putLe32(fmt18, 16, 18);
    fmt18.push_back(0);
    fmt18.push_back(0);
    fmt18.insert(fmt18.end(), plain.begin() + 36, plain.end());

    // 12 bits in 16-bit containers (left-justified, as WAV stores them): the same samples,
    // read by libsndfile, which rounds the halving its own way (within one step).
    std::vector<uint8_t> bits12 = plain;
    // Offset 34 is bits per sample; the sample bytes stay as they are.
    putLe16(bits12, 34, 12);

    // More chunks after the data: the data size, not the file end, bounds the samples.
    std::vector<uint8_t> trailing = plain;
    // Appended after the data chunk's declared end.
    const char tail[] = "LIST\x04\0\0\0INFO";
    trailing.insert(trailing.end(), tail, tail + sizeof tail - 1);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{"list-first.wav", &list}, {"fmt18.wav", &fmt18}, {"trailing.wav", &trailing}};
    for (const Case& k : cases) {
        Converted c = convert(file(k.name, *k.bytes), 44100, 2);
        ASSERT_TRUE(c.ok) << k.name;
        EXPECT_EQ(c.samples, reference.samples) << k.name;
    }
    Converted twelve = convert(file("bits12.wav", bits12), 44100, 2);
    ASSERT_TRUE(twelve.ok);
    ASSERT_EQ(twelve.samples.size(), reference.samples.size());
    for (size_t i = 0; i < reference.samples.size(); ++i)
        ASSERT_NEAR(twelve.samples[i], reference.samples[i], 1) << "sample " << i;
}

TEST_F(WavConvert, RecordingCutShortLoadsTheWholeFramesThatAreThere) {
    std::vector<int32_t> samples = chirpSignal(44100, 2, 250, 20000);
    std::vector<uint8_t> bytes = readBytes(wav("cut.wav", 44100, 2, 16, samples));
    // An odd trailing byte and a declared data size of 100000000 at offset 40 leave the file far
    // shorter than it claims. Exactly the original frames are expected, each halved within 2.
    bytes.push_back(0x55); // half a sample of a frame that never finished
    putLe32(bytes, 40, 100000000);
    Converted c = convert(file("cut-short.wav", bytes), 44100, 2);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.samples.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(2 * c.samples[i], samples[i], 2);
}

TEST_F(WavConvert, BadFilesAreRejected) {
    // 56 bytes: the 44-byte header and six 16-bit samples. The edits below patch offsets in this
    // layout.
    std::vector<uint8_t> good = readBytes(wav("good.wav", 44100, 2, 16, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(good.size(), 56u);
    // A copy of the good file, cut or zero-padded to newSize, then patched.
    auto edited = [&](size_t newSize, void (*edit)(std::vector<uint8_t>&)) {
        std::vector<uint8_t> b = good;
        b.resize(newSize, 0);
        if (edit) edit(b);
        return b;
    };
    std::vector<int32_t> ramp(50000 * 2, 100);
    std::vector<uint8_t> slow = readBytes(wav("slow.wav", 44100, 2, 16, ramp));
    // Offset 24 is the sample rate. 50000 frames at 1 Hz resampled to 48000 Hz come to 2.4 billion
    // frames, beyond a 32-bit byte length.
    putLe32(slow, 24, 1); // 1 Hz: the 48 kHz wave would need 19 GB

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", edited(44, [](std::vector<uint8_t>& b) { putLe32(b, 40, 0); })},
        {"data size 0", edited(56, [](std::vector<uint8_t>& b) { putLe32(b, 40, 0); })},
        {"data size negative",
         edited(56, [](std::vector<uint8_t>& b) { putLe32(b, 40, 0x80000000u); })},
        {"no RIFF", edited(56, [](std::vector<uint8_t>& b) { memcpy(&b[0], "RIFX", 4); })},
        {"no WAVE", edited(56, [](std::vector<uint8_t>& b) { memcpy(&b[8], "AVI ", 4); })},
        {"no fmt", edited(56, [](std::vector<uint8_t>& b) { memcpy(&b[12], "fmt_", 4); })},
        {"format size 15", edited(56, [](std::vector<uint8_t>& b) { putLe32(b, 16, 15); })},
        {"format code 2", edited(56, [](std::vector<uint8_t>& b) { putLe16(b, 20, 2); })},
        {"no data", edited(56, [](std::vector<uint8_t>& b) { memcpy(&b[36], "dat4", 4); })},
        {"block align 0", edited(56, [](std::vector<uint8_t>& b) { putLe16(b, 32, 0); })},
        {"rate 0", edited(56, [](std::vector<uint8_t>& b) { putLe32(b, 24, 0); })},
        {"data tag at the end", edited(52,
                                       [](std::vector<uint8_t>& b) {
                                           // JUNK takes the data chunk's place and keeps its size
                                           // of 12. That size spans bytes 44 to 55, so it covers
                                           // the data header written at 44 and runs past the
                                           // 52-byte end.
                                           memcpy(&b[36], "JUNK", 4);
                                           memcpy(&b[44], "data\x04\0\0\0", 8);
                                       })},
        {"less than one frame", edited(47, [](std::vector<uint8_t>& b) { putLe32(b, 40, 3); })},
        {"wave beyond 2 GiB", slow},
    };
    for (const Case& k : cases) {
        // Every case is converted for a 48 kHz stereo device, which gives the 1 Hz file its
        // oversized result.
        Converted c = convert(file("bad.wav", k.bytes), 48000, 2);
        EXPECT_FALSE(c.ok) << k.name;
    }
    // A path that does not exist fails as well.
    EXPECT_FALSE(convert(dir + "/missing.wav", 44100, 2).ok);
}

// Files that real tools write in other encodings load too (through libsndfile): the same
// tone as sox's own 16-bit conversion of them, at half scale.
TEST_F(WavConvert, FloatAndExtensibleFilesFromSoxLoadLikeTheir16BitConversion) {
    ASSERT_TRUE(runTool("sox -n -r 44100 -c 2 -e floating-point -b 32 '" + dir +
                        "/float.wav' synth 0.05 sine 440 vol 0.5"));
    ASSERT_TRUE(
        runTool("sox -n -r 44100 -c 2 -b 24 '" + dir + "/ext.wav' synth 0.05 sine 440 vol 0.5"));
    // Format code 3 is IEEE float and 0xFFFE is WAVE_FORMAT_EXTENSIBLE, so neither is plain PCM.
    EXPECT_EQ(readPcmWav(dir + "/float.wav").formatCode, 3);
    EXPECT_EQ(readPcmWav(dir + "/ext.wav").formatCode, 0xFFFE);
    for (const char* name : {"float", "ext"}) {
        std::string source = dir + "/" + name + ".wav", pcm = dir + "/" + name + "-16.wav";
        // sox's own 16-bit conversion is the reference that each loaded file is compared against,
        // within one step.
        ASSERT_TRUE(runTool("sox '" + source + "' -b 16 -e signed-integer '" + pcm + "'"));
        Converted loaded = convert(source, 44100, 2), reference = convert(pcm, 44100, 2);
        ASSERT_TRUE(loaded.ok) << name;
        ASSERT_TRUE(reference.ok) << name;
        ASSERT_EQ(loaded.samples.size(), reference.samples.size()) << name;
        for (size_t i = 0; i < loaded.samples.size(); ++i)
            ASSERT_NEAR(loaded.samples[i], reference.samples[i], 1) << name << " sample " << i;
    }
}

TEST_F(WavConvert, HeaderRecordPointsAtTheFirstSampleByte) {
    std::vector<uint8_t> bytes = readBytes(wav("h.wav", 22050, 1, 8, {10, 20, 30, 40}));
    // A JUNK chunk is put in before the data chunk at offset 36.
    std::vector<uint8_t> list(bytes.begin(), bytes.begin() + 36);
    // Size 3 with one pad byte, since RIFF pads odd chunks to an even length, so the chunk takes 8
    // + 3 + 1 = 12 bytes.
    const char junk[] = "JUNK\x03\0\0\0abc\0";
    list.insert(list.end(), junk, junk + sizeof junk - 1);
    list.insert(list.end(), bytes.begin() + 36, bytes.end());
    KlaWavFormat format;
    ASSERT_EQ(parseWavHeader(file("h2.wav", list).c_str(), &format), 1);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.sampleRate, 22050u);
    EXPECT_EQ(format.blockAlign, 1);
    EXPECT_EQ(format.bitsPerSample, 8);
    EXPECT_EQ(format.dataSize, 4);
    // The first sample byte follows the 44-byte layout, moved on by the 12-byte JUNK chunk.
    EXPECT_EQ(format.dataStart, 44 + 12);
}

} // namespace
