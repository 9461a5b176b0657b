// The click table: how large a step a change leaves in the output. A 440 Hz sine at half scale
// plays on a 44.1 kHz stereo device with 256-frame buffers; a change is made between two
// buffers, at a buffer boundary where the sine stands at its peak (the worst place for a
// step). The figure is the worst step between neighbouring samples beyond the sine's own
// largest step (A × 2 sin(pi f / rate) for the tone's peak A), relative to A, in dB; "no step"
// when no neighbouring samples differ by more than the sine itself does. The output is looked
// at from the last buffer before the change to 20 buffers after it.
//
// Each change is measured on the engine with ramps on (the default) and off (a step at the
// buffer boundary), and, where its development package was found at build time, on OpenAL
// Soft's loopback device doing the same: a mono source, the change made between two renders of
// 256 frames. Usage: click_table [scratch folder for the stream's file]. Prints a Markdown table.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/output/mixer.h"
#include "tests/support/wav_writer.h"

#ifdef WF_HAVE_OPENAL
#include "openal_loopback.h"
#endif

namespace {

const int32_t kRate = 44100;
const int32_t kFrames = 256;
const double kTone = 440.0;
const double kPeak = 16384.0;     // half scale
const int32_t kChangeBuffer = 20; // the change comes before this buffer
const int32_t kBuffers = 40;
const double kPi = 3.14159265358979323846;

enum ChangeKind {
    kVolumeDown,
    kVolumeUp,
    kPanRight,
    kPause,
    kUnpause,
    kStop,
    kDestroy,
    kMute,
    kMaster,
    kStreamEnd,
    kChangeKinds
};
const char* const kChangeNames[] = {
    "volume 1 → 0.1",
    "volume 0.1 → 1",
    "pan to full right (left falls silent)",
    "pause mid-wave",
    "unpause (fade-in)",
    "stop (loops set to 0)",
    "stop (KLA_DESTROY_SOUND)",
    "mute",
    "master volume 1 → 0.1",
    "stream end (KLA_END_STREAM)",
};

// One second of the tone (a whole number of periods, so it loops without a seam), phased so
// that the frame `peakAt` of a play from the start lands on the sine's peak.
std::vector<double> tone(int32_t frames, int32_t peakAt) {
    std::vector<double> out(static_cast<size_t>(frames));
    double phase = kPi / 2 - 2 * kPi * kTone * peakAt / kRate;
    for (int32_t i = 0; i < frames; ++i) out[i] = sin(2 * kPi * kTone * i / kRate + phase);
    return out;
}

// The figure for one channel of an output (interleaved stereo), in dB; -999 for no step.
double stepFigure(const std::vector<int16_t>& out, int32_t channel) {
    double peak = 0, worst = 0;
    for (size_t i = channel; i < out.size(); i += 2) peak = fmax(peak, fabs(out[i]));
    for (size_t i = channel + 2; i < out.size(); i += 2)
        worst = fmax(worst, fabs(static_cast<double>(out[i]) - out[i - 2]));
    if (peak <= 0) return -999;
    // (Rounding to whole samples alone can add 1, -84.3 dB of half scale.)
    double excess = worst - peak * 2 * sin(kPi * kTone / kRate);
    if (excess <= 0.0) return -999;
    return 20 * log10(excess / peak);
}

double worstOfChannels(const std::vector<int16_t>& out) {
    return fmax(stepFigure(out, 0), stepFigure(out, 1));
}

std::string shown(double db) {
    if (db <= -998) return "no step";
    char text[32];
    snprintf(text, sizeof text, "%+.1f dB", db);
    return text;
}

// ---- The engine ----------------------------------------------------------------------------

PlugInRecord deviceRecord;
std::vector<int16_t> deviceBuffer;

std::vector<int16_t> mixBuffers(int32_t buffers) {
    std::vector<int16_t> out;
    for (int32_t b = 0; b < buffers; ++b) {
        klaFillBuffer(&deviceRecord);
        out.insert(out.end(), deviceBuffer.begin(), deviceBuffer.end());
    }
    return out;
}

int32_t toneWave(int32_t peakAt) {
    std::vector<double> t = tone(kRate, peakAt);
    int32_t wave = -1;
    void* data = nullptr;
    if (!KLA_CREATE_WAVE(kRate, &wave, &data)) return -1;
    int16_t* s = static_cast<int16_t*>(data);
    for (int32_t i = 0; i < kRate; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(lrint(kPeak * t[i]));
    return wave;
}

bool writeToneFile(const std::string& path, int32_t frames) {
    std::vector<double> t = tone(frames, 0);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int32_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(lrint(kPeak * t[i]));
    return writeWav16(path, 2, kRate, samples);
}

// The output around one change, made by the engine; empty when it could not be made.
std::vector<int16_t> engineRun(ChangeKind kind, const std::string& scratch) {
    if (kind == kStreamEnd) {
        std::string path = scratch + "/click-tone.wav";
        if (!writeToneFile(path, kRate * 4) || !KLA_CREATE_STREAM(path.c_str()) ||
            !KLA_PLAY_STREAM(1.0f, 0.0f))
            return {};
        // The stream starts at the sine's zero; end it at a boundary where the sine is near
        // its peak: the first boundary after buffer 20 within 3 % of the peak.
        std::vector<int16_t> out = mixBuffers(kChangeBuffer);
        for (int32_t b = kChangeBuffer; b < 200; ++b) {
            int16_t last = out[out.size() - 2];
            if (fabs(last) > 0.97 * kPeak) break;
            out = mixBuffers(1);
        }
        std::vector<int16_t> before(out.end() - 2 * kFrames, out.end());
        KLA_END_STREAM();
        std::vector<int16_t> after = mixBuffers(kBuffers - kChangeBuffer);
        before.insert(before.end(), after.begin(), after.end());
        remove(path.c_str());
        return before;
    }
    int32_t peakAt = kChangeBuffer * kFrames;
    int32_t wave = toneWave(peakAt);
    if (wave < 0) return {};
    int32_t sound = -1;
    float volume = kind == kVolumeUp ? 0.1f : 1.0f;
    KLA_PLAY_WAVE(wave, 0, 1.0f, volume, 0.0f, &sound);
    std::vector<int16_t> out;
    if (kind == kUnpause) {
        // Paused at the peak, resumed later: it plays on from the peak.
        mixBuffers(kChangeBuffer);
        KLA_SET_SOUNDPAUSED(sound, 1);
        mixBuffers(10);
        out = mixBuffers(1);
        KLA_SET_SOUNDPAUSED(sound, 0);
    } else {
        out = mixBuffers(kChangeBuffer);
        switch (kind) {
        case kVolumeDown:
            KLA_SET_SOUNDVOLUME(sound, 0.1f);
            break;
        case kVolumeUp:
            KLA_SET_SOUNDVOLUME(sound, 1.0f);
            break;
        case kPanRight:
            KLA_SET_SOUNDPAN(sound, 1.0f);
            break;
        case kPause:
            KLA_SET_SOUNDPAUSED(sound, 1);
            break;
        case kStop:
            KLA_SET_SOUNDLOOPS(sound, 0);
            break;
        case kDestroy:
            KLA_DESTROY_SOUND(&sound);
            break;
        case kMute:
            KLA_SET_SOUNDMUTED(sound, 1);
            break;
        case kMaster:
            KLA_SET_MASTERVOLUME(0.1f);
            break;
        default:
            break;
        }
    }
    // From the last buffer before the change on.
    out.erase(out.begin(), out.end() - 2 * kFrames);
    std::vector<int16_t> after = mixBuffers(kBuffers - kChangeBuffer);
    out.insert(out.end(), after.begin(), after.end());
    if (sound >= 0) KLA_DESTROY_SOUND(&sound);
    KLA_DESTROY_WAVE(&wave);
    KLA_SET_MASTERVOLUME(1.0f);
    mixBuffers(4);
    return out;
}

// ---- OpenAL Soft ---------------------------------------------------------------------------

#ifdef WF_HAVE_OPENAL
std::vector<int16_t> alRender(int32_t buffers) {
    std::vector<int16_t> out(static_cast<size_t>(buffers) * kFrames * 2);
    for (int32_t b = 0; b < buffers; ++b) loopbackRender(&out[b * kFrames * 2], kFrames);
    return out;
}

// Frames from a source's start to its first sample in the output (its mixer's delay), so that
// the sine's peak can be put on the buffer boundary there too.
int32_t openAlDelay() {
    std::vector<int16_t> click(256, 0);
    click[0] = 16384;
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, click.data(), 512, kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, -1.0f);
    alSourcePlay(source);
    std::vector<int16_t> out = alRender(4);
    int32_t delay = 0, loudest = 0;
    for (int32_t i = 0; i < 4 * kFrames; ++i)
        if (abs(out[2 * i]) > loudest) {
            loudest = abs(out[2 * i]);
            delay = i;
        }
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    return delay;
}

std::vector<int16_t> openAlRun(ChangeKind kind) {
    static const int32_t delay = openAlDelay();
    int32_t peakAt = kChangeBuffer * kFrames - delay;
    std::vector<double> t = tone(kRate, peakAt);
    std::vector<int16_t> mono(kRate);
    for (int32_t i = 0; i < kRate; ++i) mono[i] = static_cast<int16_t>(lrint(kPeak * t[i]));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), kRate * 2, kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, -1.0f);
    alSourcef(source, AL_GAIN, kind == kVolumeUp ? 0.1f : 1.0f);
    alListenerf(AL_GAIN, 1.0f);
    alSourcePlay(source);
    std::vector<int16_t> out;
    if (kind == kUnpause) {
        alRender(kChangeBuffer);
        alSourcePause(source);
        alRender(10);
        out = alRender(1);
        alSourcePlay(source);
    } else {
        out = alRender(kChangeBuffer);
        switch (kind) {
        case kVolumeDown:
            alSourcef(source, AL_GAIN, 0.1f);
            break;
        case kVolumeUp:
            alSourcef(source, AL_GAIN, 1.0f);
            break;
        case kPanRight:
            alSource3f(source, AL_POSITION, 1.0f, 0.0f, 0.0f);
            break;
        case kPause:
            alSourcePause(source);
            break;
        case kStop:
        case kDestroy:
        case kStreamEnd:
            alSourceStop(source);
            break;
        case kMute:
            alSourcef(source, AL_GAIN, 0.0f);
            break;
        case kMaster:
            alListenerf(AL_GAIN, 0.1f);
            break;
        default:
            break;
        }
    }
    out.erase(out.begin(), out.end() - 2 * kFrames);
    std::vector<int16_t> after = alRender(kBuffers - kChangeBuffer);
    out.insert(out.end(), after.begin(), after.end());
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alListenerf(AL_GAIN, 1.0f);
    return out;
}
#endif

} // namespace

int main(int argc, char** argv) {
    std::string scratch = argc > 1 ? argv[1] : "/tmp";
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(kRate, 2, 3, kFrames, -1) != 1) {
        fprintf(stderr, "click_table: the engine did not open the test plug-in: %s\n",
                KLA_GET_PLUGERROR());
        return 1;
    }
    deviceRecord = *klaOpenRecord();
    deviceBuffer.assign(static_cast<size_t>(kFrames) * 2, 0);
    deviceRecord.buffer = deviceBuffer.data();
    bool haveOpenAl = false;
#ifdef WF_HAVE_OPENAL
    haveOpenAl = loopbackOpen(kRate, nullptr);
#endif
    printf("| change | this library, ramps on | ramps off (a step at the buffer) | %s |\n",
           haveOpenAl ? "OpenAL Soft (loopback)" : "OpenAL Soft (not built)");
    printf("|---|---|---|---|\n");
    int32_t failures = 0;
    for (int32_t kind = 0; kind < kChangeKinds; ++kind) {
        double figures[2];
        for (int32_t ramps = 1; ramps >= 0; --ramps) {
            KLA_SET_RAMPS(ramps);
            std::vector<int16_t> out = engineRun(static_cast<ChangeKind>(kind), scratch);
            if (out.empty()) {
                fprintf(stderr, "click_table: %s could not be made\n", kChangeNames[kind]);
                ++failures;
            }
            figures[ramps] = out.empty() ? NAN : worstOfChannels(out);
        }
        KLA_SET_RAMPS(1);
        std::string reference = "–";
#ifdef WF_HAVE_OPENAL
        if (haveOpenAl)
            reference = shown(worstOfChannels(openAlRun(static_cast<ChangeKind>(kind))));
#endif
        printf("| %s | %s | %s | %s |\n", kChangeNames[kind], shown(figures[1]).c_str(),
               shown(figures[0]).c_str(), reference.c_str());
    }
    KLA_EXIT();
#ifdef WF_HAVE_OPENAL
    if (haveOpenAl) loopbackClose();
#endif
    return failures == 0 ? 0 : 1;
}
