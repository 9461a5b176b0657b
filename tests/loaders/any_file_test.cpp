// Loading every kind of file that sound tools write through KLA_LOAD_FILE: one-second sines
// at -6 dBFS made by sox (and the encoders), loaded on a 44.1 kHz stereo device and measured
// on their left channel: tone, length, level and everything else in the spectrum ("spur").
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sound/kla.h"
#include "tests/loaders/fixtures.h"
#include "tests/loaders/load_fixture.h"
#include "tests/loaders/tone_measure.h"

namespace {

// -6 dBFS stored at the loaders' half scale: amplitude 8192, RMS 8192 / sqrt(2).
const double kHalfScaleRms = 8192.0 / sqrt(2.0);

struct FileCase {
    const char* name;    // file made in the working folder
    const char* command; // shell line that makes it; {} stands for the name
    double tone;         // Hz
    double spurLimitDb;
    double levelToleranceDb;
};

// Sources: sox's synth at amplitude 0.5, without dither.
#define SINE(rate, channels, freq)                                                                 \
    "sox -D -n -r " #rate " -c " #channels " -b 16 -e signed-integer -t wavpcm src.wav synth 1 "   \
    "sine " #freq " vol 0.5"

const FileCase kFiles[] = {
    {"pcm16.wav", "sox -D -n -r 44100 -c 2 -b 16 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -75,
     0.05},
    {"pcm8.wav", "sox -D -n -r 44100 -c 2 -b 8 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000, -40,
     0.1},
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
    {"ulaw.wav", "sox -D -n -r 44100 -c 2 -e u-law {} synth 1 sine 1000 vol 0.5", 1000, -33, 0.2},
    {"alaw.wav", "sox -D -n -r 44100 -c 2 -e a-law {} synth 1 sine 1000 vol 0.5", 1000, -34, 0.2},
    {"ima.wav", "sox -D -n -r 44100 -c 2 -e ima-adpcm {} synth 1 sine 1000 vol 0.5", 1000, -34,
     0.3},
    {"ms.wav", "sox -D -n -r 44100 -c 2 -e ms-adpcm {} synth 1 sine 1000 vol 0.5", 1000, -48, 0.3},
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
     0.05},
    {"down48k.wav", "sox -D -n -r 48000 -c 2 -b 16 -t wavpcm {} synth 1 sine 15000 vol 0.5", 15000,
     -75, 0.05},
    {"down96k.wav", "sox -D -n -r 96000 -c 2 -b 16 -t wavpcm {} synth 1 sine 1000 vol 0.5", 1000,
     -75, 0.05},
    {"sox48k.wav",
     "sox -D -n -r 48000 -c 2 -b 16 -t wavpcm src.wav synth 1 sine 15000 vol 0.5 && sox -D src.wav "
     "-t wavpcm {} rate -v 44100",
     15000, -75, 0.05},
    {"rf64.wav",
     "sox -D -n -r 48000 -c 2 -b 24 -t wavpcm src.wav synth 1 sine 1000 vol 0.5 && "
     "/usr/bin/python3 -c \"import struct,sys;d=open('src.wav','rb').read();"
     "i=d.index(b'data');n=struct.unpack('<I',d[i+4:i+8])[0];"
     "ds=b'ds64'+struct.pack('<IQQQI',28,len(d)+36-8,n,n//6,0);"
     "open(sys.argv[1],'wb').write(b'RF64'+b'\\xff'*4+b'WAVE'+ds+d[12:i]+b'data'+b'\\xff'*4+"
     "d[i+8:])\" {}",
     1000, -75, 0.05},
    {"tone.mp3", SINE(44100, 2, 1000) " && lame --quiet -b 192 src.wav {}", 1000, -70, 0.3},
    {"vorbis.ogg", SINE(44100, 2, 1000) " && oggenc -Q -q 6 -o {} src.wav", 1000, -47, 0.3},
    {"vorbis-6ch.ogg", SINE(44100, 6, 1000) " && oggenc -Q -q 6 -o {} src.wav", 1000, -47, 0.3},
    {"opus.opus", SINE(48000, 2, 1000) " && opusenc --quiet --bitrate 128 src.wav {}", 1000, -45,
     0.3},
    {"opus-6ch.opus", SINE(48000, 6, 1000) " && opusenc --quiet --bitrate 256 src.wav {}", 1000,
     -40, 0.5},
};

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

TEST_F(AnyFile, EveryKindOfFileLoadsWithItsToneLengthAndLevel) {
    openDevice(44100, 2);
    printf("| file | tone Hz | length s | level dB | spur dB | limit dB |\n");
    for (const FileCase& k : kFiles) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(runTool(commandFor(k))) << commandFor(k);
        int32_t wave = -1;
        ASSERT_EQ(KLA_LOAD_FILE(k.name, &wave), 1) << KLA_GET_LOADERROR();
        EXPECT_STREQ(KLA_GET_LOADERROR(), "");
        std::vector<int16_t> samples = waveSamples(wave);
        double seconds = samples.size() / 2 / 44100.0;
        ToneMeasure m = measureTone(samples, 2, 0, 44100);
        double levelDb = 20 * log10(m.rms / kHalfScaleRms);
        printf("| %s | %.1f | %.4f | %+.2f | %.1f | %.0f |\n", k.name, m.frequency, seconds,
               levelDb, m.spurDb, k.spurLimitDb);
        EXPECT_NEAR(m.frequency, k.tone, k.tone * 0.01);
        EXPECT_NEAR(seconds, 1.0, 0.02);
        EXPECT_NEAR(levelDb, 0.0, k.levelToleranceDb);
        EXPECT_LE(m.spurDb, k.spurLimitDb);
        ASSERT_EQ(KLA_DESTROY_WAVE(&wave), 1);
        unlink("src.wav");
    }
}

} // namespace
