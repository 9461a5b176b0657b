/*
 * Builds the audio fixtures for the stream tests and reads back what the test plug-in captured.
 * Tone and MP3 files are made by running sox and an encoder in a per-process temporary folder,
 * which is removed at exit. referenceStream decodes an MP3 with libmad into the exact samples the
 * device should receive: encoder-tag delays trimmed, channels converted, each frame resampled, and
 * the result zero-padded to whole buffers. openStreamEngine must run before any hook is used,
 * because it fills the shared `hooks` table that testPlug, waitForStreamEnd and the capture
 * readers read.
 */
#include "stream_fixtures.h"

#include "sound/kla.h"
#include "sound/loaders/mp3_encoder_tag.h"

#include <dlfcn.h>
#include <mad.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {
// Stays empty until fixtureFolder succeeds; removeFolder reads it at exit.
std::string folder;

void removeFolder() {
    // If mkdtemp failed, nothing is removed, so rm never runs on an empty path.
    if (folder.empty()) return;
    std::string command = "rm -rf '" + folder + "'";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder.c_str());
}

// libmad's fixed point has 28 fraction bits, so shifting right by 13 leaves 16-bit scale; for
// example 0x08000000 (0.5) gives 16384. Values at or beyond ±1.0 saturate.
int16_t clip(mad_fixed_t x) {
    if (x > 0x0FFFFFFF) return 32767;
    if (x < -0x10000000) return -32768;
    return static_cast<int16_t>(x >> 13);
}

// One frame in the device layout.
std::vector<int16_t> convertFrame(const mad_pcm& pcm, int32_t deviceChannels) {
    std::vector<int16_t> out;
    for (uint32_t i = 0; i < pcm.length; ++i) {
        const int32_t left = clip(pcm.samples[0][i]);
        // A mono frame reuses its left sample as the right one.
        const int32_t right = pcm.channels >= 2 ? clip(pcm.samples[1][i]) : left;
        if (deviceChannels == 1) {
            // Two channels become a quarter of their sum; one channel stays as it is.
            out.push_back(pcm.channels >= 2 ? static_cast<int16_t>((left + right) >> 2)
                                            : static_cast<int16_t>(left));
        } else {
            out.push_back(static_cast<int16_t>(left));
            out.push_back(static_cast<int16_t>(right));
        }
    }
    return out;
}

// `speed` is the source rate over the device rate. The output byte count is the input bytes
// divided by speed, rounded, then cut to whole frames. For 1152 stereo frames at 48000 Hz into
// 44100 Hz: 4608 bytes / 1.0884 ≈ 4233.6, rounded to 4234, cut to 4232, which is 1058 frames.
std::vector<int16_t> resampleFrame(const std::vector<int16_t>& in, int32_t channels, float speed) {
    const int32_t frameBytes = 2 * channels;
    int32_t size = static_cast<int32_t>(lrintf(static_cast<float>(in.size() * 2) * (1.0f / speed)));
    size -= size % frameBytes;
    const int32_t frames = size / frameBytes;
    // The source step is in 16.16 fixed point; each output frame repeats the current source frame
    // (zero-order hold).
    const int32_t step = static_cast<int32_t>(lrintf(speed * 65536.0f));
    std::vector<int16_t> out;
    int32_t source = 0, accumulator = 0;
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c) out.push_back(in[source * channels + c]);
        accumulator += step;
        // The integer part advances the source frame and the fraction carries over, so rounding
        // does not drift across the frame.
        source += accumulator >> 16;
        accumulator &= 0xFFFF;
    }
    return out;
}
} // namespace

// Creates the folder on the first successful call only, so atexit is registered once. After a
// failure it returns "" and the next call tries again.
const std::string& fixtureFolder() {
    if (folder.empty()) {
        char pattern[] = "/tmp/wf-stream-XXXXXX";
        if (mkdtemp(pattern)) {
            folder = pattern;
            atexit(removeFolder);
        }
    }
    return folder;
}

std::string makeMp3(int32_t rate, int32_t channels, double seconds) {
    char base[512];
    // The parameters are in the name, so equal requests overwrite the same files.
    snprintf(base, sizeof base, "%s/tone-%d-%d-%g", fixtureFolder().c_str(), rate, channels,
             seconds);
    const std::string wav = std::string(base) + ".wav", mp3 = std::string(base) + ".mp3";
    char command[2048];
    snprintf(command, sizeof command,
             "sox -q -n -r %d -c %d -b 16 '%s' synth %g sine 440 sine 587 vol 0.7 && "
             "lame --quiet -b 128 --resample %g -m %s '%s' '%s'",
             rate, channels, wav.c_str(), seconds, rate / 1000.0, channels == 1 ? "m" : "j",
             wav.c_str(), mp3.c_str());
    // Fails if either sox or lame fails, since they are joined by &&.
    if (system(command) != 0) return "";
    return mp3;
}

// An unknown format returns "" without running anything. "wav" returns the synthesized file
// itself, with no encode step.
std::string makeToneFile(const char* format, int32_t rate, int32_t channels, double seconds) {
    char base[512];
    snprintf(base, sizeof base, "%s/sine-%d-%d-%g", fixtureFolder().c_str(), rate, channels,
             seconds);
    const std::string wav = std::string(base) + ".wav";
    const std::string out = std::string(base) + "." + format;
    char synth[1024];
    snprintf(synth, sizeof synth, "sox -q -n -r %d -c %d -b 16 '%s' synth %g sine 1000 %s vol 0.5",
             rate, channels, wav.c_str(), seconds, channels == 2 ? "sine 1500" : "");
    std::string encode;
    const std::string format_ = format;
    if (format_ == "mp3")
        encode = "lame --quiet -b 256 '" + wav + "' '" + out + "'";
    else if (format_ == "ogg")
        encode = "oggenc -Q -q 6 -o '" + out + "' '" + wav + "'";
    else if (format_ == "flac")
        encode = "flac -s -f -o '" + out + "' '" + wav + "'";
    else if (format_ == "opus")
        encode = "opusenc --quiet '" + wav + "' '" + out + "'";
    else if (format_ == "aiff")
        encode = "sox -q '" + wav + "' '" + out + "'";
    else if (format_ == "wav")
        return system(synth) == 0 ? wav : "";
    else
        return "";
    // The encoder runs only after sox has succeeded.
    const std::string command = std::string(synth) + " && " + encode;
    return system(command.c_str()) == 0 ? out : "";
}

// An unreadable path gives empty data: no tag, no frames and no padding, so the result is an empty
// vector.
std::vector<int16_t> referenceStream(const std::string& path, const ReferenceFormat& format) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    // The encoder tag: start after the info frame, drop the delays, keep the signal only.
    size_t start = 0;
    // `keep` of -1 means no length limit; when it reaches 0, decoding stops.
    int64_t skip = 0, keep = -1;
    KlaMp3EncoderTag tag;
    if (klaMp3FindEncoderTag(data.data(), static_cast<int64_t>(data.size()), &tag) == 1) {
        start = static_cast<size_t>(tag.audioStart);
        skip = klaMp3LeadingSamples(&tag);
        // With a frame count of 0 the length is left unlimited, and only the leading delay is
        // dropped.
        if (tag.frameCount > 0)
            keep = static_cast<int64_t>(tag.frameCount) * tag.samplesPerFrame - skip -
                   klaMp3TrailingSamples(&tag);
    }
    // libmad needs MAD_BUFFER_GUARD zero bytes after the data to decode the last frame. The resize
    // comes before mad_stream_buffer because it may move the data.
    data.resize(data.size() + MAD_BUFFER_GUARD, 0);
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data.data() + start, data.size() - start);
    std::vector<int16_t> out;
    const size_t channels = static_cast<size_t>(format.deviceChannels);
    while (keep != 0) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            // Recoverable errors skip to the next frame; any other error, including running out of
            // data, ends decoding.
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        std::vector<int16_t> converted = convertFrame(synth.pcm, format.deviceChannels);
        // `first` is the part of the remaining delay that falls in this frame. With skip 1105 and
        // a 1152-sample frame, 1105 are dropped, 47 remain, and skip becomes 0.
        int64_t length = synth.pcm.length, first = skip < length ? skip : length;
        skip -= first;
        length -= first;
        if (keep >= 0 && length > keep) length = keep;
        if (keep >= 0) keep -= length;
        // Offsets are in frames, so they are scaled by the device channel count.
        converted = std::vector<int16_t>(converted.begin() + first * channels,
                                         converted.begin() + (first + length) * channels);
        // A frame consumed entirely by the delay or by the length limit adds nothing, and it never
        // reaches the resampler.
        if (converted.empty()) continue;
        // Resampling frame by frame matches the stream's own per-frame hold, so the rounding lands
        // in the same places.
        if (static_cast<int32_t>(synth.pcm.samplerate) != format.deviceRate)
            converted = resampleFrame(converted, format.deviceChannels,
                                      static_cast<float>(synth.pcm.samplerate) /
                                          static_cast<float>(format.deviceRate));
        out.insert(out.end(), converted.begin(), converted.end());
    }
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    // bufferSize is in bytes. With 8192 bytes, 88200 samples are padded to 90112, which is 22
    // buffers of 4096 samples.
    const size_t samplesPerBuffer = static_cast<size_t>(format.bufferSize) / 2;
    if (out.size() % samplesPerBuffer)
        out.resize(out.size() + samplesPerBuffer - out.size() % samplesPerBuffer, 0);
    return out;
}

namespace {
// Shared by every helper below; filled by openStreamEngine.
TestPlugHooks hooks;
}

const TestPlugHooks& testPlug() {
    return hooks;
}

int32_t openStreamEngine(bool realtime, int32_t rate, int32_t channels, int32_t frames,
                         int32_t buffers) {
    // Shuts down any engine still open so each open starts clean. The plug-in mode is put into the
    // environment before KLA_INIT.
    KLA_EXIT();
    setenv("KLA_TESTPLUG_MODE", realtime ? "realtime" : "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    const int32_t result = KLA_INIT(rate, channels, buffers, frames, -1);
    if (result != 1) ADD_FAILURE() << "KLA_INIT failed: " << KLA_GET_PLUGERROR();
    // RTLD_NOLOAD only returns a handle if KLA_INIT has already loaded the plug-in. The dlclose
    // below releases just this extra reference.
    void* library = dlopen(WF_TESTPLUG_DIR "/libplug-alsa.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) {
        ADD_FAILURE() << "test plug-in not loaded: " << dlerror();
        return 0;
    }
    hooks.pump = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "TESTPLUG_PUMP"));
    hooks.capture = reinterpret_cast<int64_t (*)(const void**)>(dlsym(library, "TESTPLUG_CAPTURE"));
    hooks.clear = reinterpret_cast<void (*)(void)>(dlsym(library, "TESTPLUG_CLEAR"));
    hooks.buffers = reinterpret_cast<int64_t (*)(void)>(dlsym(library, "TESTPLUG_BUFFERS"));
    hooks.waitBuffers =
        reinterpret_cast<int32_t (*)(int64_t, int32_t)>(dlsym(library, "TESTPLUG_WAIT_BUFFERS"));
    hooks.copyCapture = reinterpret_cast<int64_t (*)(void*, int64_t, int64_t)>(
        dlsym(library, "TESTPLUG_COPY_CAPTURE"));
    dlclose(library);
    // Returns 1 only if the engine opened and all six entry points were found.
    return result && hooks.pump && hooks.capture && hooks.clear && hooks.buffers &&
           hooks.waitBuffers && hooks.copyCapture;
}

int32_t openPrefillingStoppedEngine(int32_t rate, int32_t frames, int32_t buffers) {
    // The prefill variable is set only around the open, so later opens do not inherit it.
    setenv("KLA_TESTPLUG_PREFILL", "1", 1);
    const int32_t opened = openStreamEngine(true, rate, 2, frames, buffers);
    unsetenv("KLA_TESTPLUG_PREFILL");
    return opened == 1 && KLA_STOP() == 1;
}

// A stream volume query that returns 0 is taken to mean the stream has retired. Each round waits
// up to 1000 ms for one more buffer, and the query runs once more after the last round.
bool waitForStreamEnd(int32_t buffers) {
    float volume = 0.0f;
    for (int32_t i = 0; i < buffers; ++i) {
        if (KLA_GET_STREAMVOLUME(&volume) == 0) return true;
        testPlug().waitBuffers(testPlug().buffers() + 1, 1000);
    }
    return KLA_GET_STREAMVOLUME(&volume) == 0;
}

std::vector<int16_t> capturedSamples() {
    const void* data = nullptr;
    // The byte count is halved into samples; an odd trailing byte is dropped.
    const int64_t bytes = hooks.capture(&data);
    const int16_t* samples = static_cast<const int16_t*>(data);
    return std::vector<int16_t>(samples, samples + bytes / 2);
}

std::vector<int16_t> copyCapturedSamples() {
    std::vector<int16_t> samples;
    int16_t piece[4096];
    for (;;) {
        const int64_t got =
            hooks.copyCapture(piece, static_cast<int64_t>(samples.size()) * 2, sizeof piece);
        if (got <= 0) break;
        samples.insert(samples.end(), piece, piece + got / 2);
    }
    return samples;
}

QuietestWindow quietestWindow(const std::vector<int16_t>& samples, int32_t channels,
                              int32_t windowFrames) {
    // -1 marks "not found"; an all-silent capture returns these values unchanged.
    QuietestWindow q = {-1, -1, 0.0, -1, 0.0};
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    int32_t peak = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int32_t v = abs(samples[static_cast<size_t>(i * channels)]);
        if (v > peak) peak = v;
    }
    if (peak == 0) return q;
    for (int64_t i = 0; i < frames; ++i)
        if (abs(samples[static_cast<size_t>(i * channels)]) * 10 > peak) {
            if (q.firstSound < 0) q.firstSound = i;
            q.lastSound = i;
        }
    const int64_t span = q.lastSound + 1 - q.firstSound;
    double energy = 0.0;
    // Only the middle half of the span is summed. For span 1000 that is offsets 250 to 749, and
    // the divisor below is 500.
    for (int64_t i = q.firstSound + span / 4; i < q.firstSound + span * 3 / 4; ++i) {
        const double v = samples[static_cast<size_t>(i * channels)];
        energy += v * v;
    }
    q.steadyRms = sqrt(energy / static_cast<double>(span / 2 > 0 ? span / 2 : 1));
    // If the span is shorter than the window, `at` stays -1 and levelDb stays 0.
    if (span < windowFrames) return q;
    // A running sum over the window, one frame at a time.
    double sum = 0.0, lowest = 1e300;
    for (int64_t i = q.firstSound; i <= q.lastSound; ++i) {
        const double v = samples[static_cast<size_t>(i * channels)];
        sum += v * v;
        // Once the window is full, the frame leaving it is subtracted, so each step costs O(1).
        if (i - q.firstSound >= windowFrames) {
            const double old = samples[static_cast<size_t>((i - windowFrames) * channels)];
            sum -= old * old;
        }
        if (i - q.firstSound + 1 >= windowFrames && sum < lowest) {
            lowest = sum;
            q.at = i + 1 - windowFrames;
        }
    }
    // The clamp guards against a slightly negative sum from floating-point subtraction.
    const double rms = sqrt((lowest > 0 ? lowest : 0) / windowFrames);
    // An exactly silent window reads as -400 dB instead of taking log10 of 0.
    q.levelDb = rms > 0 ? 20.0 * log10(rms / q.steadyRms) : -400.0;
    return q;
}
