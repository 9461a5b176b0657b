/*
 * Test helpers that decode an MP3 through the engine and loop a loaded wave through it, handing
 * back samples passed through fileLevel. The engine is initialised once, at 44100 Hz stereo with
 * 256-frame buffers, against the test plug-in in pump mode. loadWithEngine counts the file's
 * frames with libmad and loads it with KLA_LOAD_MP3FILE through a temporary folder. loopWithEngine
 * plays the wave forever, pumps whole buffers through the plug-in and reads its captured output.
 */
#include "tests/assets/engine_music.h"

#include <dlfcn.h>
#include <mad.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "sound/kla.h"
#include "tests/testplug/testplug_api.h"

namespace {

const int32_t kRate = 44100;
const int32_t kBufferFrames = 256;

bool engineOpen() {
    static int32_t opened = -1;
    if (opened < 0) {
        setenv("KLA_TESTPLUG_MODE", "pump", 1);
        unsetenv("KLA_TESTPLUG_WAV");
        unsetenv("KLA_TESTPLUG_FAIL");
        KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
        // The result is cached in opened (-1 untried, 0 failed, 1 open), so a failed
        // initialisation is never retried; the plug-in must also report the requested rate and two
        // channels.
        opened = KLA_INIT(kRate, 2, 3, kBufferFrames, -1) == 1 && KLA_GET_PLUGRATE() == kRate &&
                 KLA_GET_PLUGCHANNELS() == 2;
    }
    return opened == 1;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

// The format of the file's first frame (the engine converts every file to the device's) and
// the number of frames.
void readFileFormat(const std::string& path, LoadedMusic* music) {
    std::vector<unsigned char> bytes = readFile(path);
    // libmad needs MAD_BUFFER_GUARD zeroed bytes after the data to decode the file's last frame.
    bytes.resize(bytes.size() + MAD_BUFFER_GUARD, 0);
    mad_stream stream;
    mad_header header;
    mad_stream_init(&stream);
    mad_header_init(&header);
    mad_stream_buffer(&stream, bytes.data(), bytes.size());
    for (;;) {
        if (mad_header_decode(&header, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        // Every header that decodes is counted; only the first one sets the rate and the channel
        // count.
        if (music->fileFrames++ == 0) {
            music->fileRate = header.samplerate;
            music->fileChannels = header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
        }
    }
    mad_header_finish(&header);
    mad_stream_finish(&stream);
}

} // namespace

// Doubles a sample with clamping to the 16-bit range: 1000 gives 2000, 20000 gives 32767 and
// -20000 gives -32768.
int16_t fileLevel(int16_t waveSample) {
    const int32_t doubled = 2 * waveSample;
    return static_cast<int16_t>(doubled > 32767 ? 32767 : doubled < -32768 ? -32768 : doubled);
}

LoadedMusic loadWithEngine(const std::string& path) {
    LoadedMusic music;
    if (!engineOpen()) return music;
    readFileFormat(path, &music);
    // The engine decodes through a temporary WAV file, kept in a private folder.
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/wf-assets-XXXXXX";
    if (!mkdtemp(&folder[0])) return music;
    const std::string temporary = folder + "/decoded.wav";
    const int32_t loaded = KLA_LOAD_MP3FILE(path.c_str(), &music.wave, temporary.c_str());
    rmdir(folder.c_str());
    void* start = nullptr;
    void* end = nullptr;
    int32_t channels = 0;
    if (!loaded || !KLA_GET_WAVEPOINTERS(music.wave, &start, &end, &channels) || channels != 2)
        return music;
    const int16_t* samples = static_cast<const int16_t*>(start);
    // Each frame holds two interleaved 16-bit samples, so the difference in samples is halved to
    // get frames.
    const size_t frames = static_cast<size_t>(static_cast<const int16_t*>(end) - samples) / 2;
    music.left.resize(frames);
    music.right.resize(frames);
    for (size_t i = 0; i < frames; i++) {
        music.left[i] = fileLevel(samples[2 * i]);
        music.right[i] = fileLevel(samples[2 * i + 1]);
    }
    music.ok = frames > 0;
    return music;
}

std::vector<int16_t> loopWithEngine(int32_t wave, size_t frames) {
    std::vector<int16_t> out;
    if (!engineOpen()) return out;
    void* plug = dlopen(WF_TESTPLUG_DIR "/libplug-alsa.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!plug) return out;
    // The engine keeps the plug-in loaded; this handle only finds its helpers.
    auto pump = reinterpret_cast<decltype(&TESTPLUG_PUMP)>(dlsym(plug, "TESTPLUG_PUMP"));
    auto capture = reinterpret_cast<decltype(&TESTPLUG_CAPTURE)>(dlsym(plug, "TESTPLUG_CAPTURE"));
    auto clear = reinterpret_cast<decltype(&TESTPLUG_CLEAR)>(dlsym(plug, "TESTPLUG_CLEAR"));
    dlclose(plug);
    if (!pump || !capture || !clear) return out;
    int32_t sound = -1;
    clear();
    if (KLA_CREATE_SOUND(wave, &sound) && KLA_PLAY_SOUND(sound, -1)) {
        // Rounded up to whole buffers: 1000 frames need (1000 + 255) / 256 = 4 buffers of 256
        // frames.
        const int32_t buffers = static_cast<int32_t>((frames + kBufferFrames - 1) / kBufferFrames);
        const void* data = nullptr;
        // The capture must hold at least 4 bytes (two 16-bit channels) for each requested frame;
        // only the first frames are kept.
        if (pump(buffers) == buffers && capture(&data) >= static_cast<int64_t>(4 * frames)) {
            const int16_t* samples = static_cast<const int16_t*>(data);
            out.resize(2 * frames);
            for (size_t i = 0; i < 2 * frames; i++) out[i] = fileLevel(samples[i]);
        }
    }
    KLA_DESTROY_SOUND(&sound);
    clear();
    return out;
}
