// Loading every kind of file that sound tools write through KLA_LOAD_FILE: one-second sines
// at -6 dBFS made by sox (and the encoders), loaded on a 44.1 kHz stereo device and measured
// on their left channel: tone, length, level and everything else in the spectrum ("spur").
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <soxr.h>

#include <string>
#include <thread>

#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"
#include "tests/loaders/ogg_mux.h"
#include "tests/loaders/tone_measure.h"

namespace {

// -6 dBFS stored at the loaders' half scale: amplitude 8192, RMS 8192 / sqrt(2).
const double kHalfScaleRms = 8192.0 / sqrt(2.0);

// One generated file and the bounds its measurements must keep: spurLimitDb and edgeLimitDb are
// upper bounds in dB, levelToleranceDb a bound on either side of the -6 dBFS level.
struct FileCase {
    const char* name;    // file made in the working folder
    const char* command; // shell line that makes it; {} stands for the name
    double tone;         // Hz
    // Highest spurDb the case allows, e.g. -75 for the lossless files and -33 for u-law.
    double spurLimitDb;
    // How far the level may stray from 0 dB, that is from kHalfScaleRms, in either direction.
    double levelToleranceDb;
    // The worst 10 ms block of the tone's second, first and last included, against a sine:
    // a hard-cut tone rings at its ends through a band-limited converter, and lossy codecs
    // blur its onset.
    double edgeLimitDb = -55;
};

// Sources: sox's synth at amplitude 0.5, without dither.
#define SINE(rate, channels, freq)                                                                 \
    "sox -D -n -r " #rate " -c " #channels " -b 16 -e signed-integer -t wavpcm src.wav synth 1 "   \
    "sine " #freq " vol 0.5"

// Files at 44.1 kHz test each container and encoding alone; those at 22.05, 48 and 96 kHz also go
// through rate conversion to the device's 44.1 kHz, and the companded and lossy cases loosen the
// limits and give their own edge limit as a sixth value. The RF64 line rewrites src.wav's header
// into RF64 form with a ds64 chunk by a Python one-liner.
const FileCase kFiles[] = {
    {"pcm16.wav", "sox -D -n -r 44100 -c 2 -b 16 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"pcm8.wav", "sox -D -n -r 44100 -c 2 -b 8 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -40,
     0.1, -40},
    {"pcm24.wav", "sox -D -n -r 44100 -c 2 -b 24 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"pcm32.wav", "sox -D -n -r 44100 -c 2 -b 32 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"float32.wav", "sox -D -n -r 44100 -c 2 -b 32 -e float {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"float64.wav", "sox -D -n -r 44100 -c 2 -b 64 -e float {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"ext16-6ch.wav", "sox -D -n -r 44100 -c 6 -b 16 -t wav {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"ext24.wav", "sox -D -n -r 44100 -c 2 -b 24 -t wav {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"pcm-6ch.wav", "sox -D -n -r 44100 -c 6 -b 16 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"ulaw.wav", "sox -D -n -r 44100 -c 2 -e u-law {} synth 1 sine 1000 vol 0.5", 1000, -33, 0.2,
     -32},
    {"alaw.wav", "sox -D -n -r 44100 -c 2 -e a-law {} synth 1 sine 1000 vol 0.5", 1000, -34, 0.2,
     -32},
    {"ima.wav", "sox -D -n -r 44100 -c 2 -e ima-adpcm {} synth 1 sine 1000 vol 0.5", 1000, -34, 0.3,
     -32},
    {"ms.wav", "sox -D -n -r 44100 -c 2 -e ms-adpcm {} synth 1 sine 1000 vol 0.5", 1000, -48, 0.3,
     -45},
    {"w64.w64", "sox -D -n -r 44100 -c 2 -b 24 -t w64 {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"aiff.aiff", "sox -D -n -r 44100 -c 2 -b 16 -t aiff {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"aiff24.aif", "sox -D -n -r 48000 -c 2 -b 24 -t aiff {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"flac16.flac", "sox -D -n -r 44100 -c 2 -b 16 -t flac {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"flac-6ch.flac", "sox -D -n -r 44100 -c 6 -b 16 -t flac {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"flac24-96k.flac", "sox -D -n -r 96000 -c 2 -b 24 -t flac {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"up22k.wav", "sox -D -n -r 22050 -c 2 -b 16 -t wavpcm {} synth 1 sine 5000 vol 0.5", 5000, -75,
     0.05, -32},
    {"down48k.wav", "sox -D -n -r 48000 -c 2 -b 16 -t wavpcm {} synth 1 sine 15000 vol 0.5", 15000,
     -75, 0.05, -34},
    {"down96k.wav", "sox -D -n -r 96000 -c 2 -b 16 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"sox48k.wav",
     "sox -D -n -r 48000 -c 2 -b 16 -t wavpcm src.wav synth 1 sine 15000 vol 0.5 && sox -D src.wav "
     "-t wavpcm {} rate -v 44100",
     15000, -75, 0.05, -34},
    {"rf64.wav",
     "sox -D -n -r 48000 -c 2 -b 24 -t wavpcm src.wav synth 1 sine 1000 vol 0.5 && "
     "/usr/bin/python3 -c \"import struct,sys;d=open('src.wav','rb').read();"
     "i=d.index(b'data');n=struct.unpack('<I',d[i+4:i+8])[0];"
     "ds=b'ds64'+struct.pack('<IQQQI',28,len(d)+36-8,n,n//6,0);"
     "open(sys.argv[1],'wb').write(b'RF64'+b'\\xff'*4+b'WAVE'+ds+d[12:i]+b'data'+b'\\xff'*4+"
     "d[i+8:])\" {}",
     1000, -75, 0.05},
    {"tone.mp3", SINE(44100, 2, 1000) " && lame --quiet -b 192 src.wav {}", 1000, -70, 0.3, -52},
    {"vorbis.ogg", SINE(44100, 2, 1000) " && oggenc -Q -q 6 -o {} src.wav", 1000, -47, 0.3, -27},
    {"vorbis-6ch.ogg", SINE(44100, 6, 1000) " && oggenc -Q -q 6 -o {} src.wav", 1000, -47, 0.3,
     -27},
    {"opus.opus", SINE(48000, 2, 1000) " && opusenc --quiet --bitrate 128 src.wav {}", 1000, -45,
     0.3, -35},
    {"opus-6ch.opus", SINE(48000, 6, 1000) " && opusenc --quiet --bitrate 256 src.wav {}", 1000,
     -40, 0.5, -35},
};

// Puts the case's name in for each {}, searching again after every replacement until none is left;
// e.g. pcm16.wav's line becomes "sox ... -t wavpcm pcm16.wav synth 1 sine 1000 vol 0.5".
std::string commandFor(const FileCase& k) {
    std::string line = k.command;
    size_t at = line.find("{}");
    while (at != std::string::npos) {
        line.replace(at, 2, k.name);
        at = line.find("{}");
    }
    return line;
}

class AnyFile : public LoadApi {};

// Every case runs its tool line, loads the file on the stereo 44.1 kHz device, prints one table
// row and checks tone, length, level, spur and edges; an ASSERT stops the whole test at the first
// case whose tool line or load fails.
TEST_F(AnyFile, EveryKindOfFileLoadsWithItsToneLengthAndLevel) {
    openDevice(44100, 2);
    // Column heads of the Markdown-style table that the printf inside the loop fills row by row.
    printf(
        "| file | tone Hz | length s | level dB | spur dB | limit dB | first 10 ms dB | last 10 ms "
        "dB | worst 10 ms dB | limit dB |\n");
    for (const FileCase& k : kFiles) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(runTool(commandFor(k))) << commandFor(k);
        int32_t wave = -1;
        ASSERT_EQ(KLA_LOAD_FILE(k.name, &wave), 1) << KLA_GET_LOADERROR();
        EXPECT_STREQ(KLA_GET_LOADERROR(), "");
        std::vector<int16_t> samples = waveSamples(wave);
        // Samples are interleaved stereo, so size / 2 is the frame count, divided as integers
        // first: 88200 samples give 44100 frames, 1.0 s.
        double seconds = samples.size() / 2 / 44100.0;
        // Left channel, index 0 of the two, at the device's 44100 Hz.
        ToneMeasure m = measureTone(samples, 2, 0, 44100);
        ToneEdges e = measureToneEdges(samples, 2, 0, 44100, k.tone, 44100);
        // Level against the -6 dBFS reference: an RMS of 5793 gives about 0 dB, one of 5725 about
        // -0.10 dB.
        double levelDb = 20 * log10(m.rms / kHalfScaleRms);
        printf("| %s | %.1f | %.4f | %+.2f | %.1f | %.0f | %.1f | %.1f | %.1f at %.2f s | %.0f |\n",
               k.name, m.frequency, seconds, levelDb, m.spurDb, k.spurLimitDb, e.firstDb, e.lastDb,
               e.worstDb, e.worstSeconds, k.edgeLimitDb);
        // The tone may miss by 1 % of itself: 10 Hz at 1000 Hz, 150 Hz at 15000 Hz.
        EXPECT_NEAR(m.frequency, k.tone, k.tone * 0.01);
        // Length within 20 ms of the one second generated.
        EXPECT_NEAR(seconds, 1.0, 0.02);
        EXPECT_NEAR(levelDb, 0.0, k.levelToleranceDb);
        EXPECT_LE(m.spurDb, k.spurLimitDb);
        EXPECT_LE(e.worstDb, k.edgeLimitDb) << "at " << e.worstSeconds << " s";
        ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
        // src.wav is the intermediate of the SINE and two-step lines and is removed after each
        // case; for a case that made none, unlink simply fails.
        unlink("src.wav");
    }
}

// An Ogg file whose first stream is no sound (a Skeleton track, a video) loads its first
// Vorbis or Opus stream: the tone at its level and length, and the very samples the same
// stream gives alone.
TEST_F(AnyFile, OggWithAnotherStreamFirstLoadsItsSound) {
    // The Vorbis file is made at the device's rate and the Opus one at 48 kHz, so the Opus cases
    // also pass through conversion.
    openDevice(44100, 2);
    ASSERT_TRUE(runTool(SINE(44100, 2, 1000) " && oggenc -Q -q 6 -o vorbis.ogg src.wav"));
    ASSERT_TRUE(
        runTool(SINE(48000, 2, 1000) " && opusenc --quiet --bitrate 128 src.wav opus.opus"));
    struct Case {
        const char* plain;
        const char* muxed;
        std::vector<uint8_t> head;
        bool vorbis; // also through KLA_LOAD_OGGFILE
    } cases[] = {
        {"vorbis.ogg", "skeleton-vorbis.ogg", skeletonHead(), true},
        {"vorbis.ogg", "theora-vorbis.ogv", theoraHead(), true},
        {"opus.opus", "skeleton-opus.opus", skeletonHead(), false},
        {"opus.opus", "theora-opus.ogv", theoraHead(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.muxed);
        // The reference is the plain file loaded alone, destroyed before the muxed file is loaded.
        ASSERT_TRUE(putStreamFirst(c.plain, c.muxed, c.head));
        int32_t plain = -1;
        ASSERT_EQ(KLA_LOAD_FILE(c.plain, &plain), 1) << KLA_GET_LOADERROR();
        std::vector<int16_t> expected = waveSamples(plain);
        ASSERT_EQ(KLA_DESTROY_WAVE(&plain), 1);
        // Pass 0 loads through KLA_LOAD_FILE; pass 1, for the Vorbis cases only, through
        // KLA_LOAD_OGGFILE.
        for (int loader = 0; loader < (c.vorbis ? 2 : 1); ++loader) {
            int32_t wave = -1;
            ASSERT_EQ(loader ? KLA_LOAD_OGGFILE(c.muxed, &wave, nullptr)
                             : KLA_LOAD_FILE(c.muxed, &wave),
                      1)
                << KLA_GET_LOADERROR();
            std::vector<int16_t> samples = waveSamples(wave);
            ToneMeasure m = measureTone(samples, 2, 0, 44100);
            EXPECT_NEAR(m.frequency, 1000, 10);
            EXPECT_NEAR(20 * log10(m.rms / kHalfScaleRms), 0.0, 0.3);
            EXPECT_NEAR(samples.size() / 2 / 44100.0, 1.0, 0.02);
            // Exact equality, not a tolerance: the stream placed ahead must not change a single
            // decoded sample.
            EXPECT_TRUE(samples == expected) << "not the samples of the stream alone";
            ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
        }
    }
}

// A 1 kHz tone in one channel of a 5.1 file (WAV order: L R C LFE BL BR), the others silent.
std::string fiveOneWithToneIn(int32_t channel, int32_t rate) {
    // Builds sox's remix list with one gain per output channel: channel 3 gives " 0 0 1 0 0 0",
    // the mono tone in the centre only.
    std::string remix;
    for (int32_t c = 1; c <= 6; ++c) remix += c == channel ? " 1" : " 0";
    std::string line = "sox -D -n -r " + std::to_string(rate) +
                       " -c 1 -b 16 mono.wav synth 1 sine 1000 vol 0.5 && sox -D mono.wav -c 6 "
                       "-b 16 -t wavpcm six.wav remix" +
                       remix;
    // An empty name after a failing tool line makes the caller's comparison with six.wav fail.
    return runTool(line) ? "six.wav" : "";
}

// RMS of one channel of interleaved stereo, stepping by two from index channel, so only 0 and 1
// make sense; no samples give 0 rather than a division by zero.
double rmsOf(const std::vector<int16_t>& samples, int32_t channel) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = channel; i < samples.size(); i += 2, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? sqrt(sum / n) : 0;
}

// The usual coefficients, scaled so that all six at full scale cannot clip: a front channel
// reaches its side at 1 / (1 + 2 x 0.7071), centre and surrounds at 0.7071 of that, the LFE
// nothing.
TEST_F(AnyFile, FiveOneChannelsReachTheirSidesWithTheUsualCoefficients) {
    openDevice(44100, 2);
    // front = 1 / 2.4142 = 0.4142 and other = 0.7071 x 0.4142 = 0.2929; the left side sums front
    // left, centre and back left to 0.4142 + 0.2929 + 0.2929 = 1.0, so it cannot pass full scale.
    const double front = 1 / (1 + 2 * sqrt(0.5)), other = sqrt(0.5) * front;
    struct Channel {
        int32_t index; // 1-based, WAV order
        const char* name;
        double left, right; // expected gains
    } channels[] = {{1, "front left", front, 0}, {2, "front right", 0, front},
                    {3, "centre", other, other}, {4, "LFE", 0, 0},
                    {5, "back left", other, 0},  {6, "back right", 0, other}};
    // Every format is made from the same six.wav, so each is checked against the same WAV-order
    // gains; only the lossless ones get the 0.002 tolerance.
    struct Format {
        const char* name;
        const char* command; // from six.wav (WAV order) to {}, or "" for six.wav itself
        int32_t rate;
        double tolerance; // of a gain, against 1
        bool ogg;         // also through KLA_LOAD_OGGFILE
    } formats[] = {
        {"six.wav", "", 44100, 0.002, false},
        {"ext.wav", "sox six.wav -t wav {}", 44100, 0.002, false},
        {"six.flac", "sox six.wav -t flac {}", 44100, 0.002, false},
        {"six.ogg", "oggenc -Q -q 8 -o {} six.wav", 44100, 0.03, true},
        {"six.opus", "opusenc --quiet --bitrate 384 six.wav {}", 48000, 0.03, false},
    };
    for (const Format& f : formats) {
        for (const Channel& c : channels) {
            SCOPED_TRACE(std::string(f.name) + ", tone in the " + c.name);
            // six.wav is made afresh for every channel, at the format's rate: 48 kHz for Opus.
            ASSERT_EQ(fiveOneWithToneIn(c.index, f.rate), "six.wav");
            std::string command = f.command;
            if (!command.empty()) {
                // Only the first {} is replaced; each of these commands has just one.
                command.replace(command.find("{}"), 2, f.name);
                ASSERT_TRUE(runTool(command)) << command;
            }
            for (int loader = 0; loader < (f.ogg ? 2 : 1); ++loader) {
                int32_t wave = -1;
                ASSERT_EQ(loader ? KLA_LOAD_OGGFILE(f.name, &wave, nullptr)
                                 : KLA_LOAD_FILE(f.name, &wave),
                          1)
                    << KLA_GET_LOADERROR();
                std::vector<int16_t> samples = waveSamples(wave);
                // The source tone sits at half scale, so an RMS divided by kHalfScaleRms is that
                // side's gain.
                double full = kHalfScaleRms;
                EXPECT_NEAR(rmsOf(samples, 0) / full, c.left, f.tolerance) << "left";
                EXPECT_NEAR(rmsOf(samples, 1) / full, c.right, f.tolerance) << "right";
                // True for the centre and for the silent LFE.
                if (c.left == c.right) {
                    // Equal in both: the very same samples for a lossless file.
                    double worst = 0;
                    for (size_t i = 0; i + 1 < samples.size(); i += 2)
                        worst = fmax(worst, fabs(double(samples[i]) - samples[i + 1]));
                    // Lossless formats (tolerance 0.002) must give identical left and right
                    // samples; the lossy ones, at 0.03, may differ by up to 64.
                    EXPECT_LE(worst, f.tolerance > 0.01 ? 64 : 0);
                }
                ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
            }
        }
    }
}

// The PCM reader's documented formula for its samples at the device's rate, written out here:
// 8-bit (byte - 128) / 256, 16-bit s x the float 1.5259255e-5, then round(32767 x v) per
// channel, or round(16383 x (left + right)) on a mono device; ties to even.
std::vector<int16_t> pcmReaderModel(const std::vector<int32_t>& in, int32_t channels, int32_t bits,
                                    int32_t deviceChannels) {
    // Walks the input one frame at a time and always makes two values; a mono source reads its one
    // sample for both.
    std::vector<int16_t> out;
    for (size_t i = 0; i < in.size(); i += channels) {
        float v[2];
        for (int32_t c = 0; c < 2; ++c) {
            int32_t s = in[i + (channels == 2 ? c : 0)];
            // Worked values: 8-bit 200 gives 72 / 256 = 0.28125 and round(32767 x 0.28125) = 9216;
            // the 16-bit factor is about 1 / 65534, so 16384 gives 0.25001 and then 8192.
            v[c] = bits == 8 ? static_cast<float>((s - 128) / 256.0)
                             : static_cast<float>(s) * 1.5259255e-5f;
        }
        if (deviceChannels == 1) {
            // A mono source has both values equal, so on a mono device it lands at 32766 x v,
            // nearly what one side gets on a stereo device.
            out.push_back(static_cast<int16_t>(nearbyint(16383.0 * v[0] + 16383.0 * v[1])));
        } else {
            out.push_back(static_cast<int16_t>(nearbyint(32767.0 * v[0])));
            out.push_back(static_cast<int16_t>(nearbyint(32767.0 * v[1])));
        }
    }
    return out;
}

TEST_F(AnyFile, PcmFilesAtTheDeviceRateKeepTheirExactSamples) {
    // Both device layouts in turn; KLA_EXIT at the end of each pass ends the engine before the
    // next openDevice.
    for (int32_t deviceChannels : {2, 1}) {
        openDevice(32000, deviceChannels);
        for (int32_t bits : {8, 16}) {
            for (int32_t channels : {1, 2}) {
                SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) +
                             " channel(s) on a " + std::to_string(deviceChannels) +
                             "-channel device");
                std::vector<int32_t> in = chirpSignal(32000, channels, 3000, 32767);
                // Maps the chirp into unsigned 8-bit: 32767 >> 8 is 127, giving 255, and -32767 >>
                // 8 is -128, giving 0.
                if (bits == 8)
                    for (int32_t& s : in) s = (s >> 8) + 128;
                std::string path = soxWav(dir, "pcm.wav", 32000, channels, bits, in);
                ASSERT_FALSE(path.empty());
                // The expected samples come from the input values themselves, not from another
                // loader, and both KLA_LOAD_FILE and KLA_LOAD_WAVFILE must match them exactly.
                std::vector<int16_t> expected = pcmReaderModel(in, channels, bits, deviceChannels);
                int32_t byFile = -1, byWav = -1;
                ASSERT_EQ(KLA_LOAD_FILE(path.c_str(), &byFile), 1) << KLA_GET_LOADERROR();
                ASSERT_EQ(KLA_LOAD_WAVFILE(path.c_str(), &byWav), 1) << KLA_GET_LOADERROR();
                EXPECT_EQ(waveSamples(byFile), expected);
                EXPECT_EQ(waveSamples(byWav), expected);
                KLA_DESTROY_WAVE(&byFile);
                KLA_DESTROY_WAVE(&byWav);
            }
        }
        KLA_EXIT();
    }
}

// With the picking rule selected, a file at another rate gives the rule's samples through
// every loader: output frame i is source frame floor(i x 22050 / 44100).
TEST_F(AnyFile, PickingRuleWhenSelectedGivesItsExactSamples) {
    openDevice(44100, 2);
    int32_t converter = -1;
    // The selection is read back after each change; the getter returns 1 when given somewhere to
    // write and 0 for the null pointer at the end.
    ASSERT_EQ(KLA_GET_RATECONVERTER(&converter), 1);
    EXPECT_EQ(converter, KLA_RATECONVERTER_SOXR) << "libsoxr is the default";
    // -5 selects the picking rule and the 7 further down selects libsoxr again, each call
    // returning 1.
    EXPECT_EQ(KLA_SET_RATECONVERTER(-5), 1);
    ASSERT_EQ(KLA_GET_RATECONVERTER(&converter), 1);
    EXPECT_EQ(converter, KLA_RATECONVERTER_PICK);
    std::vector<int32_t> in = chirpSignal(22050, 2, 2000, 30000);
    std::string path = soxWav(dir, "slow.wav", 22050, 2, 16, in);
    ASSERT_TRUE(runTool("sox '" + path + "' -t flac slow.flac"));
    // The rule's samples: the PCM reader's model at the file's own rate with each frame written
    // twice, since output frame i takes source frame floor(i / 2); e.g. output frames 4 and 5 both
    // take frame 2.
    std::vector<int16_t> atRate = pcmReaderModel(in, 2, 16, 2), expected;
    for (size_t i = 0; i < atRate.size(); i += 2) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            expected.push_back(atRate[i]);
            expected.push_back(atRate[i + 1]);
        }
    }
    int32_t wav = -1, any = -1, flac = -1;
    ASSERT_EQ(KLA_LOAD_WAVFILE(path.c_str(), &wav), 1);
    ASSERT_EQ(KLA_LOAD_FILE(path.c_str(), &any), 1);
    ASSERT_EQ(KLA_LOAD_FILE("slow.flac", &flac), 1);
    EXPECT_EQ(waveSamples(wav), expected);
    EXPECT_EQ(waveSamples(any), expected);
    // libsndfile's halving rounds its own way: within one step.
    std::vector<int16_t> fromFlac = waveSamples(flac);
    ASSERT_EQ(fromFlac.size(), expected.size());
    // An ASSERT inside the loop stops at the first sample that misses, with its index.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(fromFlac[i], expected[i], 1) << i;
    EXPECT_EQ(KLA_SET_RATECONVERTER(7), 1);
    ASSERT_EQ(KLA_GET_RATECONVERTER(&converter), 1);
    EXPECT_EQ(converter, KLA_RATECONVERTER_SOXR);
    EXPECT_EQ(KLA_GET_RATECONVERTER(nullptr), 0);
}

// The default converter is libsoxr at its high quality: the wave is what libsoxr itself makes
// of the same samples, at half scale.
TEST_F(AnyFile, OtherRatesAreConvertedAsLibsoxrConvertsThem) {
    openDevice(44100, 2);
    std::vector<int32_t> in = chirpSignal(48000, 2, 9600, 30000);
    std::string path = soxWav(dir, "fast.wav", 48000, 2, 16, in);
    // The reference gets the same samples as floats, divided by 32768.
    std::vector<float> source(in.begin(), in.end());
    for (float& x : source) x /= 32768.0f;
    // 9600 x 44100 / 48000 = 8820 output frames; 9600 is also the input frame count handed to soxr
    // below.
    size_t outFrames = static_cast<size_t>(nearbyint(9600 * 44100.0 / 48000.0)), done = 0;
    std::vector<float> converted(outFrames * 2);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // High quality with no flags, the setting the default converter must match.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    ASSERT_EQ(soxr_oneshot(48000, 44100, 2, source.data(), 9600, nullptr, converted.data(),
                           outFrames, &done, &io, &quality, nullptr),
              nullptr);
    // The reference covers the whole wave, its last frames (the converter's flush) included.
    ASSERT_EQ(done, outFrames);
    int32_t wave = -1;
    ASSERT_EQ(KLA_LOAD_FILE(path.c_str(), &wave), 1) << KLA_GET_LOADERROR();
    std::vector<int16_t> samples = waveSamples(wave);
    ASSERT_EQ(samples.size(), outFrames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], converted[i] * 16384.0f, 1.0) << "sample " << i;
}

// A file that must be refused, and the exact text KLA_GET_LOADERROR must give for it.
struct Refusal {
    const char* name;
    const char* command; // makes {} in the working folder
    const char* reason;
};

TEST_F(AnyFile, EveryRefusalSaysWhy) {
    openDevice(44100, 2);
    const Refusal refusals[] = {
        {"folder.wav", "mkdir {}", "a folder, not a sound file"},
        {"missing.flac", "true", "the file does not exist"},
        {"empty.wav", ": > {}", "the file is empty"},
        {"text.wav", "echo 'just some words, no sound at all' > {}", "not a sound file"},
        {"cut.flac",
         "sox -D -n -r 44100 -c 2 -b 16 -t flac full.flac synth 1 sine 1000 && head -c 12000 "
         "full.flac > {}",
         "the FLAC stream ends early"},
        {"code1234.wav",
         "sox -D -n -r 44100 -c 2 -b 16 -t wavpcm {} synth 0.1 sine 1000 && printf '\\064\\022' | "
         "dd of={} bs=1 seek=20 conv=notrunc",
         "unsupported WAV encoding 0x1234"},
        {"gsm.wav", "sox -D -n -r 8000 -c 1 -e gsm-full-rate {} synth 0.1 sine 1000",
         "unsupported WAV encoding 0x0031"},
        {"tagonly.mp3", "printf 'ID3\\003\\0\\0\\0\\0\\0\\0no frames here' > {}",
         "no MP3 audio found in the file"},
        {"headers.ogg",
         "sox -D -n -r 44100 -c 2 -b 16 -t wavpcm none.wav trim 0 0 && oggenc -Q -o {} none.wav",
         "the Ogg Vorbis file holds no sound"},
        {"speex.ogg",
         "printf "
         "'OggS\\0\\2\\0\\0\\0\\0\\0\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\1\\120Speex   ' "
         "> {}",
         "an Ogg file with neither Vorbis nor Opus in it"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::string command = r.command;
        // Replaces every {}, since code1234.wav's line names its file twice.
        for (size_t at; (at = command.find("{}")) != std::string::npos;)
            command.replace(at, 2, r.name);
        // In a subshell: runTool sends the line's own output to /dev/null.
        ASSERT_TRUE(runTool("(" + command + ")")) << command;
        // Starts at 7 so the check below proves a refusal writes -1 into the wave number.
        int32_t wave = 7;
        EXPECT_EQ(KLA_LOAD_FILE(r.name, &wave), 0);
        EXPECT_EQ(wave, -1);
        EXPECT_STREQ(KLA_GET_LOADERROR(), r.reason);
    }
    // The older loaders say why too.
    int32_t wave = -1;
    // These reuse what the loop left behind: folder.wav, code1234.wav, text.wav and full.flac, the
    // uncut file cut.flac's line made, while missing.flac never existed; changing or cleaning up
    // the loop's files breaks them.
    EXPECT_EQ(KLA_LOAD_WAVFILE("folder.wav", &wave), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "a folder, not a sound file");
    EXPECT_EQ(KLA_LOAD_WAVFILE("code1234.wav", &wave), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "unsupported WAV encoding 0x1234");
    EXPECT_EQ(KLA_LOAD_WAVFILE("full.flac", &wave), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "a FLAC file, not WAV (KLA_LOAD_FILE reads it)");
    EXPECT_EQ(KLA_LOAD_MP3FILE("text.wav", &wave, nullptr), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "no MP3 audio found in the file");
    EXPECT_EQ(KLA_LOAD_OGGFILE("missing.flac", &wave, nullptr), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "the file does not exist");
    EXPECT_EQ(KLA_LOAD_OGGFILE("text.wav", &wave, nullptr), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "not an Ogg Vorbis file");
    // A success empties it.
    EXPECT_EQ(KLA_LOAD_FILE("full.flac", &wave), 1);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "");
}

// Has calloc's signature and returns nullptr every time, so no copy of a file can be allocated.
void* failingAllocate(size_t, size_t) {
    return nullptr;
}

// Reasons of their own: no memory for the file's copy, and a converter's refusal behind the
// MP3 and Ogg Vorbis decoders, whichever loader reads the file.
TEST_F(AnyFile, CopyAndConverterFailuresKeepTheirReasons) {
    // Both files are made first at 44.1 kHz, the rate the 100 Hz device will refuse.
    ASSERT_TRUE(runTool(SINE(44100, 2, 1000) " && lame --quiet -b 192 src.wav tone.mp3"));
    ASSERT_TRUE(runTool(SINE(44100, 2, 1000) " && oggenc -Q -q 6 -o tone.ogg src.wav"));
    struct Loader {
        const char* name;
        const char* file;
        int32_t (*load)(const char* fileName, int32_t* wave);
    } loaders[] = {
        {"KLA_LOAD_FILE", "tone.mp3", KLA_LOAD_FILE},
        {"KLA_LOAD_FILE", "tone.ogg", KLA_LOAD_FILE},
        {"KLA_LOAD_MP3FILE", "tone.mp3",
         [](const char* f, int32_t* w) { return KLA_LOAD_MP3FILE(f, w, nullptr); }},
        {"KLA_LOAD_OGGFILE", "tone.ogg",
         [](const char* f, int32_t* w) { return KLA_LOAD_OGGFILE(f, w, nullptr); }},
    };
    // 44,100 Hz is more than 256 times the device's 100 Hz: the converter refuses it.
    openDevice(100, 2);
    // Each loader fails twice: once at the converter, once at the copy.
    for (const Loader& l : loaders) {
        SCOPED_TRACE(std::string(l.name) + " on " + l.file);
        int32_t wave = 7;
        EXPECT_EQ(l.load(l.file, &wave), 0);
        EXPECT_EQ(wave, -1);
        EXPECT_STREQ(KLA_GET_LOADERROR(),
                     "the sample rate of 44100 Hz is too far from the device's 100 Hz to convert");

        // The expected text holds the file's size in bytes, so it is read with stat.
        struct stat info;
        ASSERT_EQ(stat(l.file, &info), 0);
        std::string noCopy = "out of memory (no room for a copy of the file, " +
                             std::to_string(info.st_size) + " bytes)";
        // Swapped only around this one load and put back to calloc before any check, so later
        // loads and tests allocate normally; the copy's reason wins even on this device, whose
        // converter would refuse too, so the copy is made before any decoding.
        klaFileCopyAllocate = failingAllocate;
        wave = 7;
        EXPECT_EQ(l.load(l.file, &wave), 0);
        klaFileCopyAllocate = calloc;
        EXPECT_EQ(wave, -1);
        EXPECT_EQ(KLA_GET_LOADERROR(), noCopy);
    }
}

// Each thread has its own reason: another thread's failure does not touch this one's text.
TEST_F(AnyFile, ReasonsAreKeptPerThread) {
    openDevice(44100, 2);
    int32_t wave = -1;
    EXPECT_EQ(KLA_LOAD_FILE("nothing-here.wav", &wave), 0);
    // The pointer is kept and read again after the other thread has failed; its text must still be
    // this thread's reason.
    const char* mine = KLA_GET_LOADERROR();
    std::string other;
    // A fresh thread starts with an empty reason, then fails on ".", the working folder.
    std::thread([&] {
        int32_t w = -1;
        EXPECT_STREQ(KLA_GET_LOADERROR(), "") << "a new thread has no reason yet";
        EXPECT_EQ(KLA_LOAD_FILE(".", &w), 0);
        other = KLA_GET_LOADERROR();
    }).join();
    EXPECT_EQ(other, "a folder, not a sound file");
    EXPECT_STREQ(mine, "the file does not exist");
    EXPECT_STREQ(KLA_GET_LOADERROR(), "the file does not exist");
    // After KLA_EXIT a load fails with a reason of its own.
    KLA_EXIT();
    EXPECT_EQ(KLA_LOAD_FILE("nothing-here.wav", &wave), 0);
    EXPECT_STREQ(KLA_GET_LOADERROR(), "the engine is not initialised (KLA_INIT first)");
}

} // namespace
