/*
 * KLA_LOAD_FILE claims a wave slot, copies the file with the MP3 guard bytes that klaDecodeFile
 * expects, and decodes it for the device's rate and channels. klaLoadFinish then stores or reports
 * the result.
 */
#include <stdlib.h>

#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "sound/loaders/file_decode.h"
#include "sound/loaders/load_finish.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/mp3_decode.h"

int32_t KLA_LOAD_FILE(const char* fileName, int32_t* wave) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;
    int32_t size = 0;
    uint8_t* data = klaReadWholeFile(fileName, KLA_MP3_GUARD_BYTES, &size);
    if (!data) return 0;
    void* samples = nullptr;
    int32_t byteLength = 0;
    int32_t ok =
        klaDecodeFile(data, size, device->rate, device->channels, INT32_MAX, &samples, &byteLength);
    // The file copy is no longer needed once decoded samples exist. It is freed before finishing,
    // whether or not the decode succeeded.
    free(data);
    return klaLoadFinish(ok, samples, byteLength, wave, "the file could not be decoded");
}
