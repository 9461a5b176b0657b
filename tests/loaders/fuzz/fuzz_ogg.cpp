// The Ogg Vorbis decode path on arbitrary bytes: libvorbisfile over the in-memory copy into the
// temporary WAV file, then that file through the WAV converter, as a load does.
#include <stdlib.h>

#include <vector>

#include "sound/loaders/ogg_decode.h"
#include "sound/loaders/ogg_memory_source.h"
#include "sound/loaders/wav_convert.h"
#include "tests/loaders/fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    KlaOggMemorySource source = {copy.data(), static_cast<int32_t>(size), 0};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&source, &vorbis, nullptr, 0, klaOggMemoryCallbacks) != 0) return 0;
    vorbis_info* info = ov_info(&vorbis, 0);
    int32_t fd = fuzzScratchWrite(nullptr, 0);
    // Many channels of tiny packets decode to far more than a fuzzing run should hold.
    bool decoded = info && info->channels <= 8 && fd >= 0 &&
                   klaDecodeOggToWav(&vorbis, info->channels, static_cast<int32_t>(info->rate), fd,
                                     nullptr) == 1;
    ov_clear(&vorbis);
    if (decoded) {
        void* samples = nullptr;
        int32_t length = 0;
        if (convertWav(fuzzScratchPath(), 44100, 16, 2, &samples, &length)) free(samples);
    }
    return 0;
}
