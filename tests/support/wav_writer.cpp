/*
 * Writes the 44-byte RIFF header and then the samples in one fwrite; both sizes come from the
 * sample count, e.g. 1000 samples give data 2000 bytes and RIFF size 2036. Returns true only when
 * closing succeeds and every sample was written.
 */
#include "tests/support/wav_writer.h"

#include <stdio.h>

bool writeWav16(const std::string& path, int32_t channels, int32_t rate,
                const std::vector<int16_t>& samples) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1); // PCM
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2));
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    fwrite("data", 1, 4, f);
    u32(bytes);
    size_t written = fwrite(samples.data(), 2, samples.size(), f);
    return fclose(f) == 0 && written == samples.size();
}
