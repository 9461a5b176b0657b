/*
 * Both loaders end here: the device comes from klaLoadStart, the samples are converted to the
 * device's format, and klaLoadFinish stores them as a wave or reports the reason.
 */
#include "sound/loaders/wav_load.h"

#include <stdint.h>

#include "sound/kla.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/load_finish.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/wav_convert.h"

int32_t KLA_LOAD_WAVFILE(const char* fileName, int32_t* wave) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;
    void* samples = nullptr;
    int32_t byteLength = 0;
    int32_t ok =
        convertWav(fileName, device->rate, device->bits, device->channels, &samples, &byteLength);
    return klaLoadFinish(ok, samples, byteLength, wave, "the WAV file could not be read");
}

int32_t klaLoadDecodedWav(const PlugInRecord* device, KlaTempWav* temp, int32_t decoded,
                          int32_t writeFailed, int32_t* wave, const char* noSound,
                          const char* damaged) {
    int32_t loaded = 0;
    if (decoded) {
        void* samples = nullptr;
        int32_t byteLength = 0;
        int32_t ok = klaConvertDecodedWav(temp->file, device->rate, device->channels, INT32_MAX,
                                          noSound, &samples, &byteLength);
        // The whole decoded file is read back from the handle the decoder wrote to, with the limit
        // set at INT32_MAX bytes.
        loaded = klaLoadFinish(ok, samples, byteLength, wave, noSound);
    } else {
        klaLoadErrorSet("%s", writeFailed ? "the temporary file could not be written" : damaged);
    }
    // This runs on every path. By this point the conversion has already read the file through its
    // open handle.
    klaTempWavRemove(temp);
    return loaded;
}
