// The WAV reader and converter on arbitrary bytes, on a stereo and on a mono device.
#include <stdlib.h>

#include "sound/loaders/wav_convert.h"
#include "sound/loaders/wav_format.h"
#include "tests/loaders/fuzz/fuzz_scratch.h"

// Headers asking for very slow rates make legitimately huge waves; the fuzzer's memory limit
// is not what is under test, so such inputs are passed over.
namespace {

bool outputFitsTheFuzzer(const KlaWavFormat& f, int32_t deviceRate) {
    if (f.blockAlign == 0 || f.sampleRate == 0) return true;
    double frames = static_cast<double>(f.fileSize - f.dataStart) / f.blockAlign;
    return frames * deviceRate / f.sampleRate * 4 < 4.0 * 1024 * 1024;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzzScratchWrite(data, size) < 0) return 0;
    const char* path = fuzzScratchPath();
    KlaWavFormat format;
    if (parseWavHeader(path, &format) && !outputFitsTheFuzzer(format, 48000)) return 0;
    static const int32_t devices[][2] = {{44100, 2}, {48000, 1}, {8000, 2}};
    for (const auto& device : devices) {
        void* samples = nullptr;
        int32_t length = 0;
        if (convertWav(path, device[0], 16, device[1], &samples, &length)) {
            if (length <= 0) abort();
            free(samples);
        }
    }
    return 0;
}
