// KLA_LOAD_FILE's decoding on arbitrary bytes: recognising the format by its content, then the
// PCM reader, libsndfile (WAV, RF64, Wave64, AIFF, FLAC, Opus), libmad or libvorbisfile, the
// downmix and the rate converter, on a stereo and on a mono device. The input's length picks
// the converter.
#include <stdlib.h>

#include <vector>

#include "sound/cpu/device_kernels.h"
#include "sound/kla.h"
#include "sound/loaders/file_decode.h"
#include "sound/loaders/mp3_decode.h"

namespace {

// Waves a small file can legitimately ask for (slow rates, FLAC's constant blocks) may be huge;
// the fuzzer's memory limit is not what is under test.
const int64_t kMaxWaveBytes = 4 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    // The exact copy the loader makes: the file plus zero guard bytes.
    std::vector<uint8_t> copy(data, data + size);
    copy.resize(copy.size() + KLA_MP3_GUARD_BYTES, 0);
    KLA_SET_RATECONVERTER((size & 2) ? KLA_RATECONVERTER_PICK : KLA_RATECONVERTER_SOXR);
    static const int32_t devices[][2] = {{44100, 2}, {48000, 1}};
    for (const auto& device : devices) {
        klaInstallDeviceKernels(device[1]);
        void* samples = nullptr;
        int32_t length = 0;
        if (klaDecodeFile(copy.data(), static_cast<int32_t>(size), device[0], device[1],
                          kMaxWaveBytes, &samples, &length)) {
            if (length <= 0) abort();
            free(samples);
        }
    }
    return 0;
}
