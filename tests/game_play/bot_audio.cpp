/*
 * Turns the captured output and engine-decoded MP3s into mono signals at 1/kAudioDecimation of the
 * rate, then locates one signal in another. readCapture and decodeWithEngine both reduce their
 * frames with appendDecimated. bestCorrelation scans a range of lags for the highest normalised
 * correlation. subtractPattern removes a found sound, scaled by least squares, so that a later
 * overlapping sound can be matched in what remains.
 */
#include "tests/game_play/bot_audio.h"

#include "sound/kla.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// Averages kAudioDecimation stereo frames into one mono sample.
void appendDecimated(const int16_t* frames, int64_t count, MonoSignal* signal) {
    // Only whole groups are used, so up to kAudioDecimation - 1 trailing frames are dropped.
    for (int64_t i = 0; i + kAudioDecimation <= count; i += kAudioDecimation) {
        float sum = 0.0f;
        for (int32_t k = 0; k < kAudioDecimation; k++) {
            sum += frames[2 * (i + k)] + frames[2 * (i + k) + 1];
        }
        // Full scale maps to ±1: four frames with both channels at 16384 sum to 131072, and 131072
        // / 262144 = 0.5.
        signal->samples.push_back(sum / (2.0f * kAudioDecimation * 32768.0f));
    }
}

} // namespace

int32_t readCaptureStereo(const std::string& path, StereoSignal* signal) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return 0;
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    // The 44-byte header is skipped without being parsed; a shorter file fails.
    if (length < 44) {
        fclose(file);
        return 0;
    }
    // Data bytes become whole stereo frames: 1046 bytes leave 1002, which is 250 frames, or 500
    // samples.
    signal->samples.assign(static_cast<size_t>(length - 44) / 4 * 2, 0);
    fseek(file, 44, SEEK_SET);
    const size_t got = fread(signal->samples.data(), 2, signal->samples.size(), file);
    fclose(file);
    // Cut to what was actually read, rounded down to whole frames.
    signal->samples.resize(got / 2 * 2);
    return 1;
}

int32_t readCapture(const std::string& path, MonoSignal* signal) {
    StereoSignal stereo;
    if (!readCaptureStereo(path, &stereo)) return 0;
    signal->samples.clear();
    appendDecimated(stereo.samples.data(), static_cast<int64_t>(stereo.samples.size() / 2), signal);
    return 1;
}

int32_t decodeWithEngine(const std::string& plugFolder, const std::vector<std::string>& files,
                         std::vector<MonoSignal>* signals, std::vector<int64_t>* firstSound,
                         std::vector<std::vector<int16_t>>* frames) {
    const std::string path = plugFolder + "/";
    KLA_SET_PLUGPATH(path.c_str());
    if (!KLA_INIT(44100, 2, 3, 2048, -1)) return 0;
    // On a device other than 44100 Hz stereo, no file is decoded, but KLA_EXIT still runs.
    int32_t ok = KLA_GET_PLUGRATE() == 44100 && KLA_GET_PLUGCHANNELS() == 2;
    for (const std::string& file : files) {
        int32_t wave = -1;
        void *start = nullptr, *end = nullptr;
        int32_t channels = 0;
        // Stops at the first file that fails to load or is not stereo. Signals already appended
        // are kept, but 0 is returned.
        if (!ok || !KLA_LOAD_MP3FILE(file.c_str(), &wave, nullptr) ||
            !KLA_GET_WAVEPOINTERS(wave, &start, &end, &channels) || channels != 2) {
            ok = 0;
            break;
        }
        const int16_t* samples = static_cast<const int16_t*>(start);
        // 4 bytes per 16-bit stereo frame.
        const int64_t count = (static_cast<const char*>(end) - static_cast<const char*>(start)) / 4;
        MonoSignal signal;
        appendDecimated(samples, count, &signal);
        int64_t first = -1;
        for (int64_t i = 0; i < count * 2 && first < 0; i++) {
            // The first non-zero sample's index, halved, gives its frame; it stays -1 for an
            // all-zero file.
            if (samples[i] != 0) first = i / 2;
        }
        if (frames) frames->emplace_back(samples, samples + count * 2);
        signals->push_back(signal);
        firstSound->push_back(first);
    }
    KLA_EXIT();
    return ok;
}

int64_t firstAbove(const MonoSignal& signal, float level) {
    for (size_t i = 0; i < signal.samples.size(); i++) {
        if (fabsf(signal.samples[i]) > level) return static_cast<int64_t>(i);
    }
    return -1;
}

double bestCorrelation(const MonoSignal& signal, const MonoSignal& pattern, int64_t patternFrom,
                       int64_t length, int64_t from, int64_t to, int64_t* bestLag) {
    const int64_t size = static_cast<int64_t>(signal.samples.size());
    // An out-of-range pattern slice returns 0 before *bestLag is written.
    if (patternFrom < 0 || patternFrom + length > static_cast<int64_t>(pattern.samples.size())) {
        return 0.0;
    }
    if (from < 0) from = 0;
    // Clamped so that the window at the last lag still fits in the signal.
    if (to > size - length) to = size - length;
    const float* p = pattern.samples.data() + patternFrom;
    double patternEnergy = 0.0;
    for (int64_t k = 0; k < length; k++) patternEnergy += double(p[k]) * p[k];
    double best = 0.0;
    *bestLag = -1;
    // An empty lag range or a silent pattern gives 0 with *bestLag at -1.
    if (from > to || patternEnergy <= 0.0) return 0.0;
    // Energy of the signal under the pattern, kept up to date as the lag moves.
    double windowEnergy = 0.0;
    for (int64_t k = 0; k < length; k++) {
        windowEnergy += double(signal.samples[from + k]) * signal.samples[from + k];
    }
    for (int64_t lag = from; lag <= to; lag++) {
        if (lag > from) {
            const double gone = signal.samples[lag - 1];
            const double come = signal.samples[lag + length - 1];
            // Slides the window energy by one sample per lag; the dot product is still computed in
            // full.
            windowEnergy += come * come - gone * gone;
        }
        // Silent windows are skipped, which avoids dividing by zero; such lags can never be
        // chosen.
        if (windowEnergy <= 1e-12) continue;
        const float* s = signal.samples.data() + lag;
        double dot = 0.0;
        for (int64_t k = 0; k < length; k++) dot += double(p[k]) * s[k];
        // rho lies in [-1, 1]. Only a value above the starting 0 can win, so an inverted match is
        // never chosen.
        const double rho = dot / sqrt(patternEnergy * windowEnergy);
        if (rho > best) {
            best = rho;
            *bestLag = lag;
        }
    }
    return best;
}

void subtractPattern(MonoSignal* signal, const MonoSignal& pattern, int64_t patternFrom,
                     int64_t lag) {
    const int64_t size = static_cast<int64_t>(signal->samples.size());
    const int64_t length = static_cast<int64_t>(pattern.samples.size()) - patternFrom;
    if (lag < 0 || patternFrom < 0 || length <= 0) return;
    double dot = 0.0, energy = 0.0;
    // The pattern runs from patternFrom to its end, cut off where the signal ends.
    for (int64_t k = 0; k < length && lag + k < size; k++) {
        const double p = pattern.samples[patternFrom + k];
        dot += p * signal->samples[lag + k];
        energy += p * p;
    }
    if (energy <= 0.0) return;
    // Least-squares scale over the overlap: if that stretch of the signal is 0.5 times the
    // pattern, gain is 0.5 and the stretch becomes zero.
    const double gain = dot / energy;
    for (int64_t k = 0; k < length && lag + k < size; k++) {
        signal->samples[lag + k] -= static_cast<float>(gain * pattern.samples[patternFrom + k]);
    }
}
