#include <stdlib.h>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "sound/loaders/file_decode.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/mp3_decode.h"

int32_t KLA_LOAD_FILE(const char* fileName, int32_t* wave) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;
    int32_t size = 0;
    uint8_t* data = klaReadWholeFile(fileName, KLA_MP3_GUARD_BYTES, &size);
    if (!data) {
        klaLoadErrorForFile(fileName);
        return 0;
    }
    void* samples = nullptr;
    int32_t byteLength = 0;
    int32_t ok =
        klaDecodeFile(data, size, device->rate, device->channels, INT32_MAX, &samples, &byteLength);
    free(data);
    if (!ok) {
        klaLoadErrorSetIfEmpty("the file could not be decoded");
        return 0;
    }
    int32_t handle = klaStoreWave(samples, byteLength);
    if (handle < 0) {
        free(samples);
        klaLoadErrorSet("out of memory (the wave table cannot grow)");
        return 0;
    }
    *wave = handle;
    return 1;
}
