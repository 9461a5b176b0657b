// Reads an input as a sequence of API calls (one operation byte, then its arguments) and runs
// them against the engine on the test plug-in in pump mode, checking after every step what the
// engine promises (api_model.h). Each input starts from an engine without waves or stream.
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sound/kla.h"
#include "tests/fuzz_api/api_model.h"

namespace {

// Read cursor over the fuzzer's bytes; at never passes size.
struct Input {
    const uint8_t* data;
    size_t size, at;
};

uint8_t byte(Input* in) {
    // Past the end every read yields 0, so a truncated input still completes its last call with
    // zero arguments.
    return in->at < in->size ? in->data[in->at++] : 0;
}

int32_t number(Input* in) {
    uint32_t v = 0;
    // Big-endian: bytes 00 00 01 02 give 258; missing bytes count as 0.
    for (int i = 0; i < 4; ++i) v = v << 8 | byte(in);
    return static_cast<int32_t>(v);
}

// Any float, NaN and infinities included, but mostly ordinary ones.
float value(Input* in) {
    uint8_t kind = byte(in);
    // Kinds 0 to 199 give -4.0 to 3.96 in steps of 0.04; for example 150 gives 2.0. Larger kinds
    // take the next four bytes as raw float bits.
    if (kind < 200) return (static_cast<float>(kind) - 100.0f) / 25.0f;
    uint32_t bits = static_cast<uint32_t>(number(in));
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// Entry points of the test plug-in, looked up by name in startUp.
struct Plug {
    int32_t (*pump)(int32_t);
    int64_t (*capture)(const void**);
    void (*clear)(void);
} plug;

// Temporary directory made by mkdtemp; tmpName is the file inside it that the MP3 and OGG loaders
// are given.
char scratch[4096];
char tmpName[4096 + 32];

const char* const corpusFiles[] = {
    WF_CORPUS_DIR "/wav/s16-stereo-44100.wav", WF_CORPUS_DIR "/wav/u8-mono-22050.wav",
    WF_CORPUS_DIR "/mp3/mono-8000.mp3",        WF_CORPUS_DIR "/ogg/mono-11025.ogg",
    WF_CORPUS_DIR "/mp3/stereo-44100.mp3",
};

void removeScratch() {
    // The file goes first because rmdir only removes an empty directory.
    unlink(tmpName);
    rmdir(scratch);
}

bool openEngine(int32_t channels, int32_t frames) {
    return KLA_INIT(44100, channels, 3, frames, -1) == 1;
}

void startUp() {
    const char* tmp = getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, otherwise /tmp; mkdtemp replaces the XXXXXX.
    snprintf(scratch, sizeof scratch, "%s/kla-fuzz-api-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
    if (!mkdtemp(scratch)) abort();
    snprintf(tmpName, sizeof tmpName, "%s/tmp.wav", scratch);
    atexit(removeScratch);
    KLA_SET_PLUGPATH(WF_FUZZ_PLUG_DIR);
    if (!openEngine(2, 256)) {
        fprintf(stderr, "the test plug-in does not open: %s\n", KLA_GET_PLUGERROR());
        abort();
    }
    // RTLD_NOLOAD only returns the library if the engine has already loaded it, so the symbols
    // belong to the instance that the engine drives.
    void* library = dlopen(WF_FUZZ_PLUG_DIR "libplug-alsa.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) abort();
    plug.pump = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "TESTPLUG_PUMP"));
    plug.capture = reinterpret_cast<int64_t (*)(const void**)>(dlsym(library, "TESTPLUG_CAPTURE"));
    plug.clear = reinterpret_cast<void (*)(void)>(dlsym(library, "TESTPLUG_CLEAR"));
}

// Back to an engine without waves, sounds, stream or master settings.
void resetEngine() {
    while (model.waveCount > 0) {
        int32_t handle = model.waves[0].handle;
        // Each wave must be destroyed through the engine, which must reset the handle to -1.
        // modelRemoveWave(0) also drops that wave's sounds, so the loop ends with both arrays
        // empty.
        MODEL_CHECK(KLA_DESTROY_WAVE(&handle) == 1 && handle == -1, handle, 0);
        modelRemoveWave(0);
    }
    KLA_END_MP3STREAM();
    KLA_SET_MASTERVOLUME(1.0f);
    KLA_SET_MAXCHANNELS(128);
    KLA_DISABLE_MASTERCALLBACK();
    for (int32_t i = 0; i < 10; ++i) KLA_SET_MASTERFILTER(i, 1000.0f, 0.0f, 1.0f, 0);
    // Must come after the loop, which reads the model. It also zeroes unheldStarted,
    // filtersTouched and streamPlaying.
    memset(&model, 0, sizeof model);
    plug.clear();
}

int32_t pickWave(Input* in) {
    // A byte is consumed only when a wave exists, so how the rest of the input is read depends on
    // the model's state.
    return model.waveCount ? byte(in) % model.waveCount : -1;
}
int32_t pickSound(Input* in) {
    return model.soundCount ? byte(in) % model.soundCount : -1;
}

// One buffer, then the checks that need the mixer's view.
void pumpOne() {
    // Taken before the pump, giving the lower bound for the engine's counter afterwards.
    int32_t heldPlaying = modelHeldPlaying();
    plug.clear();
    MODEL_CHECK(plug.pump(1) == 1, 0, 0);
    modelCheckPlayingCount(heldPlaying);
    const void* data = nullptr;
    int64_t bytes = plug.capture(&data);
    // The capture must hold exactly one plug buffer.
    MODEL_CHECK(bytes == KLA_GET_PLUGBUFFERSIZE(), bytes, KLA_GET_PLUGBUFFERSIZE());
    // Nothing playing and nothing that rings on: silence, once the fade-out of whatever stopped
    // (a ramp of 5 ms of the device's frames, which may span several buffers) is over.
    static int64_t quietFrames = 0;
    const int32_t frameSize = KLA_GET_PLUGFRAMESIZE();
    const int64_t frames = frameSize > 0 ? bytes / frameSize : 0;
    if (KLA_GET_PLAYINGSOUNDS() == 0 && KLA_GET_PLAYINGSTREAMS() == 0 && !model.filtersTouched &&
        !model.streamPlaying) {
        // Frames of the ramp, rounded, plus one. At 44100 Hz: (220500 + 500) / 1000 + 1 = 222.
        const int64_t fade = (int64_t{KLA_GET_PLUGRATE()} * 5 + 500) / 1000 + 1;
        const int16_t* s = static_cast<const int16_t*>(data);
        const int64_t samplesPerFrame = frameSize / 2;
        for (int64_t i = 0; i < bytes / 2; ++i)
            if (quietFrames + i / samplesPerFrame >= fade) MODEL_CHECK(s[i] == 0, i, s[i]);
        // The count carries across pumps, and across inputs because it is static. Any buffer with
        // something sounding sets it back to 0.
        quietFrames += frames;
    } else {
        quietFrames = 0;
    }
}

void createWave(Input* in) {
    // byte*16 + byte%16 reaches 255*16 + 15 = 4095.
    int32_t frames = byte(in) * 16 + byte(in) % 16; // 0 ... 4095
    // A sentinel other than -1, so the check on failure shows that the engine wrote the handle.
    int32_t handle = -7;
    void* data = nullptr;
    int32_t result = KLA_CREATE_WAVE(frames, &handle, &data);
    // Creation must succeed exactly when there is at least one frame.
    MODEL_CHECK(result == (frames >= 1), result, frames);
    if (!result) {
        MODEL_CHECK(handle == -1, handle, frames);
        return;
    }
    int16_t* samples = static_cast<int16_t*>(data);
    int32_t count = frames * KLA_GET_PLUGCHANNELS();
    uint8_t seed = byte(in);
    // A non-silent pattern that depends on the seed, written across frames times the device's
    // channel count.
    for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((i * 977 + seed) * 31);
    modelAddWave(handle, int64_t{frames} * KLA_GET_PLUGFRAMESIZE());
}

void loadFile(Input* in) {
    const char* file = corpusFiles[byte(in) % (sizeof corpusFiles / sizeof corpusFiles[0])];
    int32_t handle = -7;
    int32_t result;
    const char* dot = strrchr(file, '.');
    if (strcmp(dot, ".wav") == 0)
        result = KLA_LOAD_WAVFILE(file, &handle);
    else if (strcmp(dot, ".mp3") == 0)
        result = KLA_LOAD_MP3FILE(file, &handle, tmpName);
    else
        result = KLA_LOAD_OGGFILE(file, &handle, tmpName);
    // The second number, and so an extra byte, is read only when the check fails, so a successful
    // load consumes no byte for it.
    MODEL_CHECK(result == 1, result, byte(in));
    void *start = nullptr, *end = nullptr;
    KLA_GET_WAVEPOINTERS(handle, &start, &end, nullptr);
    // The size recorded is what the engine reports at load, and modelCheckHandles compares against
    // it afterwards.
    modelAddWave(handle, static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start));
}

void playWave(Input* in, bool held) {
    int32_t wave = pickWave(in);
    int32_t loops = static_cast<int8_t>(byte(in));
    // All arguments are read before the wave is tested, so an absent wave consumes the same bytes
    // after pickWave.
    float speed = value(in), volume = value(in), pan = value(in);
    if (wave < 0) return;
    int32_t handle = -7;
    int32_t result = KLA_PLAY_WAVE(model.waves[wave].handle, loops, speed, volume, pan,
                                   held ? &handle : nullptr);
    // Any loop count, speed, volume or pan, NaN included, must be accepted.
    MODEL_CHECK(result == 1, result, wave);
    if (held)
        modelAddSound(handle, wave);
    else
        model.unheldStarted += 1;
}

void createSound(Input* in) {
    int32_t wave = pickWave(in);
    if (wave < 0) return;
    int32_t handle = -7;
    MODEL_CHECK(KLA_CREATE_SOUND(model.waves[wave].handle, &handle) == 1, wave, 0);
    modelAddSound(handle, wave);
}

void destroy(Input* in) {
    // The low bit chooses between wave and sound; destroying a wave also drops its sounds from the
    // model.
    bool wave = byte(in) & 1;
    int32_t index = wave ? pickWave(in) : pickSound(in);
    if (index < 0) return;
    int32_t handle = wave ? model.waves[index].handle : model.sounds[index].handle;
    int32_t result = wave ? KLA_DESTROY_WAVE(&handle) : KLA_DESTROY_SOUND(&handle);
    MODEL_CHECK(result == 1 && handle == -1, result, handle);
    if (wave)
        modelRemoveWave(index);
    else
        modelRemoveSound(index);
}

void setSound(Input* in) {
    int32_t index = pickSound(in);
    uint8_t what = byte(in);
    float v = value(in);
    int32_t n = static_cast<int8_t>(byte(in));
    if (index < 0) return;
    int32_t h = model.sounds[index].handle;
    int32_t result = 1;
    switch (what % 8) {
    case 0:
        result = KLA_SET_SOUNDSPEED(h, v);
        break;
    case 1:
        result = KLA_SET_SOUNDVOLUME(h, v);
        break;
    case 2:
        result = KLA_SET_SOUNDPAN(h, v);
        break;
    case 3:
        result = KLA_SET_SOUNDLOOPS(h, n);
        break;
    case 4:
        result = KLA_SET_SOUNDMUTED(h, n & 1);
        break;
    case 5:
        // Pauses when n is a multiple of 3, negative values included (-3 % 3 == 0).
        result = KLA_SET_SOUNDPAUSED(h, n % 3 == 0);
        break;
    case 6:
        result = KLA_PLAY_SOUND(h, n);
        break;
    default: {
        void *start = nullptr, *end = nullptr;
        KLA_GET_WAVEPOINTERS(model.waves[model.sounds[index].wave].handle, &start, &end, nullptr);
        auto* a = static_cast<uint8_t*>(start);
        // With pick*37 % span in 0 ... span-1, offsets run from -32 to the wave's size plus 31. A
        // negative pick gives a negative remainder and reaches further before the start. Odd
        // multiples of 37 fall off a frame grid of 2 or 4 bytes. A pick of 0 passes nullptr.
        int64_t span = static_cast<uint8_t*>(end) - a + 64;
        // Offsets around the wave, past both ends, and off the frame grid.
        auto at = [&](int32_t pick) -> void* {
            if (pick == 0) return nullptr;
            return a + (static_cast<int64_t>(pick) * 37) % span - 32;
        };
        result = KLA_SET_SOUNDPOINTERS(h, at(number(in)), at(number(in)), at(number(in)));
    }
    }
    // Every setter must return 1 for a held sound, whatever the value.
    MODEL_CHECK(result == 1, result, what);
}

// A handle from the input: valid, stale or absurd, the engine must tell.
void hostileHandle(Input* in) {
    int32_t h = number(in);
    bool heldSound = modelHoldsSound(h);
    bool heldWave = modelHoldsWave(h);
    float v = 0;
    int32_t result = KLA_GET_SOUNDVOLUME(h, &v);
    // A handle the model does not hold may still be a sound started without one.
    if (heldSound) MODEL_CHECK(result == 1, h, result);
    int32_t length = 0;
    result = KLA_GET_WAVELENGTH(h, &length);
    // Wave lookups, by contrast, must succeed exactly for held waves.
    MODEL_CHECK(result == (heldWave ? 1 : 0), h, result);
}

void stream(Input* in) {
    uint8_t what = byte(in) % 4;
    if (what == 0) {
        // byte & 2 is 0 or 2, so this opens file 2 or 4, both MP3.
        KLA_CREATE_MP3STREAM(corpusFiles[2 + (byte(in) & 2)]);
    } else if (what == 1) {
        // Set only on success; for the rest of the input it turns off the silence check in
        // pumpOne.
        if (KLA_PLAY_MP3STREAM(value(in), value(in)) == 1) model.streamPlaying = 1;
    } else if (what == 2) {
        MODEL_CHECK(KLA_END_MP3STREAM() == 1, 0, 0);
    } else {
        KLA_SET_STREAMVOLUME(value(in));
        KLA_SET_STREAMPAN(value(in));
    }
}

void master(Input* in) {
    uint8_t what = byte(in) % 4;
    if (what == 0) {
        float v = value(in);
        // Any value, NaN included, must be accepted. The stored volume must then be 0 or within
        // 0.001 to 2.
        MODEL_CHECK(KLA_SET_MASTERVOLUME(v) == 1, 0, 0);
        float stored = -1;
        KLA_GET_MASTERVOLUME(&stored);
        MODEL_CHECK(stored == 0.0f || (stored >= 0.001f && stored <= 2.0f), 0, 0);
    } else if (what == 1) {
        KLA_SET_MAXCHANNELS(static_cast<int8_t>(byte(in)));
    } else {
        // Indices 0 to 11; the engine must reject 10 and 11.
        int32_t index = byte(in) % 12; // 10 and 11 do not exist
        float centre = value(in) * 2000.0f, gain = value(in), octaves = value(in);
        int32_t result = KLA_SET_MASTERFILTER(index, centre, gain, octaves, byte(in) & 1);
        MODEL_CHECK(result == (index < 10), index, result);
        // Set even for rejected indices; this too turns off the silence check.
        model.filtersTouched = 1;
    }
}

void reopen(Input* in) {
    // Another device format while waves live (KLA_EXIT would cost half a second per input).
    int32_t channels = 1 + (byte(in) & 1);
    // 16 << 0 ... 4 gives 16, 32, 64, 128 or 256 frames per buffer; channels are 1 or 2.
    int32_t frames = 16 << (byte(in) % 5);
    MODEL_CHECK(openEngine(channels, frames), channels, frames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        startUp();
        started = true;
    }
    resetEngine();
    // A reopen in the last input may have changed the format, so the engine is reopened with the
    // default.
    if (KLA_GET_PLUGCHANNELS() != 2 || KLA_GET_PLUGFRAMES() != 256)
        MODEL_CHECK(openEngine(2, 256), 0, 0);
    Input in = {data, size, 0};
    // At most 64 steps, ending early once the input is used up; operations 11 and 12 pump 1 to 4
    // buffers.
    for (int32_t step = 0; step < 64 && in.at < in.size; ++step) {
        switch (byte(&in) % 13) {
        case 0:
            createWave(&in);
            break;
        case 1:
            loadFile(&in);
            break;
        case 2:
            playWave(&in, true);
            break;
        case 3:
            playWave(&in, false);
            break;
        case 4:
            createSound(&in);
            break;
        case 5:
            destroy(&in);
            break;
        case 6:
            setSound(&in);
            break;
        case 7:
            hostileHandle(&in);
            break;
        case 8:
            stream(&in);
            break;
        case 9:
            master(&in);
            break;
        case 10:
            reopen(&in);
            break;
        default:
            for (int32_t n = 1 + byte(&in) % 4; n > 0; --n) pumpOne();
        }
        // Handles are checked after every step, whether or not it succeeded.
        modelCheckHandles();
    }
    return 0;
}
