#include "sound/loaders/wav_load.h"

#include <stdlib.h>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/wav_convert.h"

namespace {

// Hands a converted buffer to the wave table; 1 and the handle, or 0 (buffer freed).
int32_t storeWave(void* samples, int32_t byteLength, int32_t* wave) {
    int32_t handle = klaStoreWave(samples, byteLength);
    if (handle < 0) {
        free(samples);
        klaLoadErrorSet("out of memory (the wave table cannot grow)");
        return 0;
    }
    *wave = handle;
    return 1;
}

} // namespace

int32_t KLA_LOAD_WAVFILE(const char* fileName, int32_t* wave) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;
    void* samples = nullptr;
    int32_t byteLength = 0;
    if (!convertWav(fileName, device->rate, device->bits, device->channels, &samples,
                    &byteLength)) {
        klaLoadErrorSetIfEmpty("the WAV file could not be read");
        return 0;
    }
    return storeWave(samples, byteLength, wave);
}

int32_t klaLoadWavFromFile(int32_t file, int32_t* wave) {
    *wave = -1;
    PlugInRecord* device = klaOpenRecord();
    if (!klaIsInitialised() || !device) return 0;
    void* samples = nullptr;
    int32_t byteLength = 0;
    if (!klaConvertWavFile(file, device->rate, device->bits, device->channels, &samples,
                           &byteLength))
        return 0;
    return storeWave(samples, byteLength, wave);
}
