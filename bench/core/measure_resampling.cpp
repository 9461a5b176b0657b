// Resampling quality, measured as a user hears it: a 44.1 kHz WAV file holding one sine, played
// looping at a speed through the master callback of a 44.1 kHz stereo device (the test plug-in,
// pumped), in each resampler mode; OpenAL Soft's loopback device plays the same file at the same
// pitch with each of its resamplers in the same run. "Spur" is everything in the output but the
// tone, relative to the tone (left channel, Hann window, 32768 points, the tone being its peak
// ±64 bins); "level" is the output's
// power relative to the same file played at speed 1. Prints a Markdown table.
//
// Usage: measure_resampling [--check]   (--check: exit status 1 unless the sinc mode reaches
// -80 dB spur at every row that asks for it and -70 dB level at 10 kHz x 2.3).
#include <complex>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/output/mixer.h"
#include "tests/dsp/spectrum.h"
#include "tests/support/wav_writer.h"

#ifdef WF_HAVE_OPENAL
#include "openal_loopback.h"
#endif

namespace {

const int32_t kRate = 44100;
const int32_t kPoints = 32768;
const int32_t kSettle = 8192; // frames played before the measured ones
const int32_t kBufferFrames = 2048;
// Bins on either side of the peak counted as the tone (±86 Hz): the Hann window's own leakage
// beyond them is below -106 dB. (With ±3 bins it is -42 dB, with ±8 -62 dB: it would hide every
// spur below that.)
const int32_t kToneBins = 64;

struct Row {
    double tone, speed;
    bool spurGoal;  // sinc must reach -80 dB spur
    bool levelGoal; // sinc must be 70 dB below the input (the tone passes Nyquist)
};
const Row kRows[] = {
    {3000, 1.5, true, false},  {3000, 0.7071, true, false}, {3000, 1.1892, true, false},
    {3000, 2.3, true, false},  {10000, 1.5, true, false},   {10000, 0.7071, true, false},
    {10000, 2.3, false, true},
};

// A 16-bit mono WAV of one second of the tone near full scale (whole periods: loops seamlessly).
// The loader halves it; 16-bit rounding then leaves a floor near -90 dB.
std::string writeSine(double tone) {
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                       "/measure_resampling_" + std::to_string(static_cast<int>(tone)) + ".wav";
    std::vector<int16_t> samples(kRate);
    for (int32_t i = 0; i < kRate; ++i)
        samples[i] = static_cast<int16_t>(lrint(32000.0 * sin(2.0 * M_PI * tone * i / kRate)));
    return writeWav16(path, 1, kRate, samples) ? path : "";
}

struct Measure {
    double spurDb, powerDb;
};

// Spur and power of the left channel of interleaved stereo frames.
Measure measure(const std::vector<int16_t>& stereo) {
    std::vector<std::complex<double>> a(kPoints);
    double power = 0.0;
    for (int32_t i = 0; i < kPoints; ++i) {
        double x = stereo[2 * i];
        power += x * x;
        double hann = 0.5 - 0.5 * cos(2.0 * M_PI * i / kPoints);
        a[i] = x * hann;
    }
    fftInPlace(a, -1);
    std::vector<double> bins(kPoints / 2 + 1);
    int32_t peak = 1;
    double total = 0.0;
    for (int32_t k = 0; k <= kPoints / 2; ++k) {
        bins[k] = std::norm(a[k]);
        total += bins[k];
        if (k > 0 && bins[k] > bins[peak]) peak = k;
    }
    double tone = 0.0;
    for (int32_t k = peak - kToneBins; k <= peak + kToneBins; ++k)
        if (k >= 0 && k <= kPoints / 2) tone += bins[k];
    Measure m;
    m.spurDb = 10.0 * log10((total - tone) / tone + 1e-30);
    m.powerDb = 10.0 * log10(power / kPoints + 1e-30);
    return m;
}

// ---- The engine --------------------------------------------------------------------------

std::vector<int16_t> captured;
bool capturing = false;

void collect(void* buffer, int32_t channels, int32_t frames) {
    if (!capturing) return;
    const int16_t* s = static_cast<const int16_t*>(buffer);
    captured.insert(captured.end(), s, s + frames * channels);
}

std::vector<int16_t> engineRun(int32_t wave, float speed, int32_t mode) {
    PlugInRecord record = *klaOpenRecord();
    std::vector<int16_t> output(kBufferFrames * 2);
    record.buffer = output.data();
    int32_t sound = -1;
    KLA_PLAY_WAVE(wave, 0, speed, 1.0f, 0.0f, &sound);
    KLA_SET_SOUNDRESAMPLER(sound, mode);
    captured.clear();
    capturing = false;
    for (int32_t played = 0; played < kSettle; played += kBufferFrames) klaFillBuffer(&record);
    capturing = true;
    while (static_cast<int32_t>(captured.size()) < kPoints * 2) klaFillBuffer(&record);
    capturing = false;
    KLA_DESTROY_SOUND(&sound);
    return captured;
}

// ---- OpenAL Soft ----------------------------------------------------------------------------

#ifdef WF_HAVE_OPENAL
ALint alResamplers[4] = {-1, -1, -1, -1}; // nearest, linear, cubic, 23rd-order sinc

bool openAl() {
    if (!loopbackOpen(kRate, nullptr)) return false;
    const char* wanted[4] = {"Nearest", "Linear", "Cubic", "23rd"};
    for (int w = 0; w < 4; ++w) alResamplers[w] = loopbackResampler(wanted[w]);
    return alResamplers[0] >= 0;
}

std::vector<int16_t> openAlRun(const std::vector<int16_t>& mono, float pitch, ALint resampler) {
    std::vector<int16_t> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO16, stereo.data(), static_cast<ALsizei>(stereo.size() * 2),
                 kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcef(source, AL_PITCH, pitch);
    alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, resampler);
    alSourcePlay(source);
    std::vector<int16_t> out(static_cast<size_t>(kSettle) * 2);
    loopbackRender(out.data(), kSettle);
    out.assign(static_cast<size_t>(kPoints) * 2, 0);
    loopbackRender(out.data(), kPoints);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    return out;
}
#endif

std::string cell(double db) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", db);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    bool check = argc > 1 && strcmp(argv[1], "--check") == 0;
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(kRate, 2, 3, kBufferFrames, -1) != 1) {
        fprintf(stderr, "measure_resampling: the test plug-in in %s did not open\n",
                WF_TESTPLUG_DIR);
        return 1;
    }
    KLA_SET_MASTERCALLBACK(collect);
    KLA_ENABLE_MASTERCALLBACK();
    bool withOpenAl = false;
#ifdef WF_HAVE_OPENAL
    withOpenAl = openAl();
#endif
    printf("| tone, speed | step | cubic | sinc | OpenAL nearest | OpenAL linear | OpenAL cubic | "
           "OpenAL 23rd-order sinc |\n|---|---|---|---|---|---|---|---|\n");
    bool met = true;
    for (const Row& row : kRows) {
        std::string path = writeSine(row.tone);
        int32_t wave = -1;
        if (path.empty() || KLA_LOAD_WAVFILE(path.c_str(), &wave) != 1) {
            fprintf(stderr, "measure_resampling: cannot write or load %s\n", path.c_str());
            return 1;
        }
        remove(path.c_str());
        // The level the file has when played at speed 1.
        double input = measure(engineRun(wave, 1.0f, KLA_RESAMPLER_STEP)).powerDb;
        char label[64];
        snprintf(label, sizeof label, "| %g kHz, x%g |", row.tone / 1000.0, row.speed);
        std::string line = label;
        for (int32_t mode : {KLA_RESAMPLER_STEP, KLA_RESAMPLER_CUBIC, KLA_RESAMPLER_SINC}) {
            Measure m = measure(engineRun(wave, static_cast<float>(row.speed), mode));
            double level = m.powerDb - input;
            line += " " + cell(row.levelGoal ? level : m.spurDb) + " |";
            if (mode == KLA_RESAMPLER_SINC && row.spurGoal && m.spurDb > -80.0) met = false;
            if (mode == KLA_RESAMPLER_SINC && row.levelGoal && level > -70.0) met = false;
        }
#ifdef WF_HAVE_OPENAL
        if (withOpenAl) {
            std::vector<int16_t> mono(kRate);
            for (int32_t i = 0; i < kRate; ++i)
                mono[i] =
                    static_cast<int16_t>(lrint(16000.0 * sin(2.0 * M_PI * row.tone * i / kRate)));
            double alInput = measure(openAlRun(mono, 1.0f, alResamplers[0])).powerDb;
            for (ALint r : alResamplers) {
                if (r < 0) {
                    line += " - |";
                    continue;
                }
                Measure m = measure(openAlRun(mono, static_cast<float>(row.speed), r));
                line += " " + cell(row.levelGoal ? m.powerDb - alInput : m.spurDb) + " |";
            }
        }
#endif
        if (!withOpenAl) line += " - | - | - | - |";
        printf("%s\n", line.c_str());
        KLA_DESTROY_WAVE(&wave);
    }
    printf("\nSpur in dB below the tone; in the 10 kHz x2.3 row (the tone passes Nyquist) the "
           "output's level in dB relative to the file played at speed 1.%s\n",
           withOpenAl ? "" : " OpenAL Soft's loopback device was not available.");
    KLA_EXIT();
#ifdef WF_HAVE_OPENAL
    loopbackClose();
#endif
    if (check && !met) {
        fprintf(stderr, "measure_resampling: the sinc mode misses -80 dB spur / -70 dB level\n");
        return 1;
    }
    return 0;
}
