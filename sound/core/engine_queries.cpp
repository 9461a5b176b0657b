// Counters, master volume, channel limit, master callback, arithmetic helpers and the key.
#include "sound/core/engine_state.h"
#include "runtime/console.h"

#include <math.h>

// Reads 0 unless running is exactly 1, so a stopped engine reports nothing even if the counters
// still hold values.
int32_t KLA_GET_PLAYINGSOUNDS(void) {
    return klaEngine.running.load() == 1 ? klaEngine.playingSounds.load() : 0;
}

int32_t KLA_GET_PLAYINGSTREAMS(void) {
    return klaEngine.running.load() == 1 ? klaEngine.playingStreams.load() : 0;
}

int32_t KLA_GET_PLAYEDBYTES(void) {
    return klaEngine.initialised.load() == 1 ? klaEngine.playedBytes.load() : 0;
}

// Played bytes divided by the frame size; e.g. 1764000 bytes with 4-byte frames gives 441000. A
// frame size of 0 or less gives 0 instead of a division.
int32_t KLA_GET_PLAYEDSAMPLES(void) {
    int32_t bytes = KLA_GET_PLAYEDBYTES();
    int32_t frameSize = KLA_GET_PLUGFRAMESIZE();
    if (bytes <= 0 || frameSize <= 0) return 0;
    return bytes / frameSize;
}

// Samples over rate, in seconds: 441000 samples at 44100 Hz gives 10.0.
double KLA_GET_PLAYTIME(void) {
    int32_t samples = KLA_GET_PLAYEDSAMPLES();
    int32_t rate = KLA_GET_PLUGRATE();
    if (samples <= 0 || rate <= 0) return 0.0;
    return static_cast<double>(samples) / static_cast<double>(rate);
}

int32_t KLA_SET_MASTERVOLUME(float volume) {
    if (klaEngine.initialised.load() != 1) return 0;
    // Anything under 0.001, negatives included, becomes silence, so the stored volume is either 0
    // or between 0.001 and 2.
    if (!(volume >= 0.001f)) volume = 0.0f; // also NaN
    if (volume > 2.0f) volume = 2.0f;
    klaEngine.masterVolume.store(volume);
    return 1;
}

int32_t KLA_GET_MASTERVOLUME(float* volume) {
    if (klaEngine.initialised.load() != 1 || !volume) return 0;
    *volume = klaEngine.masterVolume.load();
    return 1;
}

// The clamped value is stored whether or not the engine is initialised.
int32_t KLA_SET_MAXCHANNELS(int32_t channels) {
    if (channels < 1) channels = 1;
    if (channels > 256) channels = 256;
    klaEngine.maxChannels.store(channels);
    return 1;
}

int32_t KLA_GET_MAXCHANNELS(int32_t* channels) {
    if (!channels) return 0;
    *channels = klaEngine.maxChannels.load();
    return 1;
}

int32_t KLA_SET_RAMPS(int32_t enabled) {
    klaEngine.ramps.store(enabled != 0 ? 1 : 0);
    return 1;
}

int32_t KLA_GET_RAMPS(int32_t* enabled) {
    if (!enabled) return 0;
    *enabled = klaEngine.ramps.load();
    return 1;
}

int32_t KLA_SET_MASTERCALLBACK(KLA_CALLBACK callback) {
    if (klaEngine.initialised.load() != 1) return 0;
    // A new callback always starts disabled.
    klaEngine.masterCallbackEnabled.store(0);
    klaEngine.masterCallback.store(callback);
    return 1;
}

int32_t KLA_ENABLE_MASTERCALLBACK(void) {
    if (klaEngine.initialised.load() != 1) {
        klaEngine.masterCallbackEnabled.store(0);
        return 0;
    }
    klaEngine.masterCallbackEnabled.store(1);
    return 1;
}

int32_t KLA_DISABLE_MASTERCALLBACK(void) {
    klaEngine.masterCallbackEnabled.store(0);
    // Returns 1 only when the engine is initialised and a callback is set; the enabled flag is
    // cleared in every case.
    return klaEngine.initialised.load() == 1 && klaEngine.masterCallback.load() != nullptr;
}

double KLA_RAD2DEG(double x) {
    return x * static_cast<double>(57.29578f);
}

double KLA_DEG2RAD(double x) {
    return x * static_cast<double>(0.017453292f);
}

float KLA_VOLUME_2_DB(float volume) {
    // Natural log over ln 10 is log10, so this is 20·log10(volume): 1 gives 0 dB, 0.5 about -6.02
    // dB, and 0 gives minus infinity.
    return static_cast<float>(20.0 * log(static_cast<double>(volume)) / 2.302585092994046);
}

float KLA_DB_2_VOLUME(float db) {
    return static_cast<float>(pow(10.0, 0.05 * static_cast<double>(db)));
}

double KLA_POW(double x, double y) {
    return pow(x, y);
}

int32_t KLA_GET_KEYCODE(void) {
    char text[16];
    int32_t length = rtConsoleTakeKey(text, sizeof text);
    if (length <= 0) return 0;
    // The key text's last byte plus 256 for each byte before it: a single 'a' gives 97, and three
    // bytes ending in 65 give 2·256+65 = 577.
    return (length - 1) * 256 + static_cast<unsigned char>(text[length - 1]);
}
