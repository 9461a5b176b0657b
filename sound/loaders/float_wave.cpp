/*
 * Turns float frames in the device's channel count into 16-bit half-scale samples at the device's
 * rate. KlaWaveSink streams this through Begin, then any number of Put calls, then Finish or
 * Abort. Begin sizes a zeroed output buffer from the announced frame count and creates a libsoxr
 * converter only when the rates differ; without one, Put rounds the floats straight into the
 * buffer. Finish flushes the converter and reports only the frames actually produced.
 * klaFloatToWave drives a sink over a whole buffer, or first uses the picking converter and then
 * re-enters at the device rate.
 */
#include "sound/loaders/float_wave.h"

#include <stdlib.h>
#include <string.h>

#include "sound/kla.h"
#include "sound/loaders/convertible_rate.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/rate_convert.h"

namespace {

// Full scale +-1.0 becomes +-16384: the half scale the 16-bit reader gives (32767 -> 16384).
const float kHalfScale = 16384.0f;
// Frames handed to libsoxr at a time from a whole block.
const int64_t kBlockFrames = 16384;

// Frames of converter output taken at a time.
const size_t kOutFrames = 4096;

// Copies a piece of converter output into the wave; once it is full, the rest is not wanted.
bool intoWave(void* user, const int16_t* samples, size_t frames) {
    // Output that arrives after the buffer is full is dropped. Returning false once written
    // reaches outFrames tells the run to stop asking for more.
    KlaWaveSink* sink = static_cast<KlaWaveSink*>(user);
    int64_t room = sink->outFrames - sink->written;
    int64_t n = static_cast<int64_t>(frames) < room ? static_cast<int64_t>(frames) : room;
    memcpy(sink->out + sink->written * sink->channels, samples,
           sizeof(int16_t) * static_cast<size_t>(n * sink->channels));
    sink->written += n;
    return sink->written < sink->outFrames;
}

// Hands `count` frames (null: the end of the input) to libsoxr, writing what comes out.
int32_t convertInto(KlaWaveSink* sink, const float* frames, int64_t count) {
    // The stack buffer holds 8192 samples. Mono gets 8192 frames per call and stereo 4096.
    int16_t out[kOutFrames * 2];
    size_t outFrames = kOutFrames * 2 / static_cast<size_t>(sink->channels);
    return klaSoxrRun(sink->converter, frames, static_cast<size_t>(count),
                      sizeof(float) * sink->channels, out, outFrames, intoWave,
                      sink) != KLA_SOXR_RUN_FAILED;
}

} // namespace

int64_t klaMaxSourceFrames(int32_t rate, int32_t deviceRate, int32_t deviceChannels) {
    // This is the largest source length whose wave still fits in INT32_MAX bytes. For a stereo
    // 48000 Hz device and a 44100 Hz source, that is 2147483647 / 4 * 44100 / 48000, about
    // 493250150 frames.
    double outFrames = static_cast<double>(INT32_MAX) / (2.0 * deviceChannels);
    return static_cast<int64_t>(outFrames * rate / deviceRate);
}

int32_t klaWaveSinkBegin(KlaWaveSink* sink, int64_t inFrames, int32_t rate, int32_t deviceRate,
                         int32_t deviceChannels) {
    // out and converter are nulled before any check can fail, so klaWaveSinkAbort frees only what
    // this sink actually created.
    sink->out = nullptr;
    sink->converter = nullptr;
    sink->written = sink->taken = 0;
    sink->channels = deviceChannels;
    sink->rate = rate;
    sink->deviceRate = deviceRate;
    // The picking rule (klaFloatToWave) still takes rates beyond this.
    if (!klaCheckConvertibleRate(rate, deviceRate)) return 0;
    // If the rates match, one input frame gives one output frame. Otherwise the announced count is
    // converted to the device rate.
    sink->outFrames =
        rate == deviceRate ? inFrames : klaConvertedFrames(inFrames, rate, deviceRate);
    if (sink->outFrames < 1) {
        klaLoadErrorSet("the sound is shorter than one sample frame at the device's rate");
        return 0;
    }
    // byteLength is an int32_t of frames * 2 bytes * channels, so the wave is refused before
    // allocating when that product would not fit.
    if (sink->outFrames * 2 * deviceChannels > INT32_MAX) {
        klaLoadErrorSet("the sound is too long for a wave (2 GiB at the device's format)");
        return 0;
    }
    // calloc leaves every frame that is never written silent, and Finish relies on this for short
    // inputs.
    sink->out = static_cast<int16_t*>(
        calloc(static_cast<size_t>(sink->outFrames * deviceChannels), sizeof(int16_t)));
    if (rate != deviceRate)
        sink->converter = klaSoxrCreate(rate, deviceRate, deviceChannels, false, 0.5);
    if (!sink->out || (rate != deviceRate && !sink->converter)) {
        klaLoadErrorSet("out of memory");
        klaWaveSinkAbort(sink);
        return 0;
    }
    return 1;
}

int32_t klaWaveSinkPut(KlaWaveSink* sink, const float* frames, int64_t count) {
    // taken counts every frame handed in, including those past the buffer's room. Finish uses it
    // to size the result.
    sink->taken += count;
    if (!sink->converter) {
        int64_t room = sink->outFrames - sink->written;
        int64_t n = count < room ? count : room;
        klaRoundToSamples(frames, n * sink->channels, kHalfScale,
                          sink->out + sink->written * sink->channels);
        sink->written += n;
        return 1;
    }
    if (convertInto(sink, frames, count)) return 1;
    klaLoadErrorSet("the rate converter failed (out of memory)");
    return 0;
}

int32_t klaWaveSinkFinish(KlaWaveSink* sink, void** samples, int32_t* byteLength) {
    if (sink->converter && !convertInto(sink, nullptr, 0)) {
        klaLoadErrorSet("the rate converter failed (out of memory)");
        klaWaveSinkAbort(sink);
        return 0;
    }
    // Fewer frames than announced: the wave those frames make (its tail stays silent).
    int64_t frames = sink->converter ? klaConvertedFrames(sink->taken, sink->rate, sink->deviceRate)
                                     : sink->taken;
    // Example at the same rate: announced 1000 frames but only 600 put gives a byteLength for 600
    // frames, with the buffer still sized for 1000. Input beyond the announced count is capped at
    // outFrames.
    if (frames > sink->outFrames) frames = sink->outFrames;
    if (frames < 1) {
        klaLoadErrorSet("the sound is shorter than one sample frame at the device's rate");
        klaWaveSinkAbort(sink);
        return 0;
    }
    // On success the converter is deleted, but `out` passes to the caller, who must free it.
    if (sink->converter) soxr_delete(sink->converter);
    *samples = sink->out;
    *byteLength = static_cast<int32_t>(frames * 2 * sink->channels);
    return 1;
}

void klaWaveSinkAbort(KlaWaveSink* sink) {
    if (sink->converter) soxr_delete(sink->converter);
    free(sink->out);
    sink->converter = nullptr;
    sink->out = nullptr;
}

int32_t klaFloatToWave(const float* frames, int64_t frameCount, int32_t rate, int32_t deviceRate,
                       int32_t deviceChannels, void** samples, int32_t* byteLength) {
    // The picking rule converts all frames at once into a float buffer. The recursive call passes
    // deviceRate as both rates, so it takes the sink path with no converter and cannot recurse
    // again.
    if (rate != deviceRate && klaRateConverter() == KLA_RATECONVERTER_PICK) {
        // The picking rule into floats, then the same rounding as at the device's rate.
        int64_t outFrames = klaConvertedFrames(frameCount, rate, deviceRate);
        if (outFrames < 1 || outFrames * 2 * deviceChannels > INT32_MAX) {
            klaLoadErrorSet(
                outFrames < 1 ? "the sound is shorter than one sample frame at the device's rate"
                              : "the sound is too long for a wave (2 GiB at the device's format)");
            return 0;
        }
        float* picked = static_cast<float*>(
            calloc(static_cast<size_t>(outFrames * deviceChannels), sizeof(float)));
        if (!picked) {
            klaLoadErrorSet("out of memory");
            return 0;
        }
        klaPickConvert(frames, frameCount, deviceChannels, rate, deviceRate, picked, outFrames);
        int32_t ok = klaFloatToWave(picked, outFrames, deviceRate, deviceRate, deviceChannels,
                                    samples, byteLength);
        free(picked);
        return ok;
    }
    KlaWaveSink sink;
    if (!klaWaveSinkBegin(&sink, frameCount, rate, deviceRate, deviceChannels)) return 0;
    // Input goes in blocks of 16384 frames. The offset is multiplied by deviceChannels because the
    // floats already carry the device's channel count.
    for (int64_t at = 0; at < frameCount; at += kBlockFrames) {
        int64_t n = frameCount - at < kBlockFrames ? frameCount - at : kBlockFrames;
        if (!klaWaveSinkPut(&sink, frames + at * deviceChannels, n)) {
            klaWaveSinkAbort(&sink);
            return 0;
        }
    }
    return klaWaveSinkFinish(&sink, samples, byteLength);
}
