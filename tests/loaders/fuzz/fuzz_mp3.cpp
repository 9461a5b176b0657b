// The MP3 decode path on arbitrary bytes: libmad into the temporary WAV file, then that file
// through the WAV converter, as a load does. The input's length picks the device's channels.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "sound/cpu/device_kernels.h"
#include "sound/loaders/mp3_decode.h"
#include "sound/loaders/wav_convert.h"
#include "tests/loaders/fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int32_t channels = (size & 1) ? 1 : 2;
    klaInstallDeviceKernels(channels);
    // The exact copy the loader makes: the file plus zero guard bytes.
    std::vector<uint8_t> copy(data, data + size);
    copy.resize(copy.size() + KLA_MP3_GUARD_BYTES, 0);
    int32_t fd = fuzzScratchWrite(nullptr, 0);
    if (fd < 0) return 0;
    if (decodeToWav(copy.data(), static_cast<int32_t>(size), channels, fd, nullptr) == 0) {
        void* samples = nullptr;
        int32_t length = 0;
        if (convertWav(fuzzScratchPath(), 44100, 16, channels, &samples, &length)) free(samples);
    }
    return 0;
}
