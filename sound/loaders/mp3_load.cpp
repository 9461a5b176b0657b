#include <stdlib.h>

#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/mp3_decode.h"
#include "sound/loaders/temp_counters.h"
#include "sound/loaders/temp_wav_file.h"
#include "sound/loaders/wav_load.h"
#include "sound/loaders/wav_writer.h"

int32_t KLA_LOAD_MP3FILE(const char* fileName, int32_t* wave, const char* tmpFileName) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;
    int32_t size = 0;
    uint8_t* data = klaReadWholeFile(fileName, KLA_MP3_GUARD_BYTES, &size);
    if (!data) return 0;
    uint32_t counter = ++tempFileCounter;

    KlaTempWav temp;
    if (!klaTempWavCreate(&temp, tmpFileName, "tmpfilemp3", counter)) {
        free(data);
        klaLoadErrorSet("no temporary file could be made (current folder and $TMPDIR)");
        return 0;
    }
    int32_t result = decodeToWav(data, size, device->channels, temp.file, nullptr);
    // A full disk where the file was made: once more in the private temporary folder.
    if (result == KLA_WRITE_FAILED && klaTempWavMoveToPrivate(&temp, "tmpfilemp3")) {
        result = decodeToWav(data, size, device->channels, temp.file, nullptr);
    }
    free(data);

    // Read back through the descriptor it was written with: another process sharing the folder
    // (same counter, same name) or someone swapping the file cannot change what is loaded. A
    // file without a single MP3 frame leaves a WAV file without sound.
    return klaLoadDecodedWav(device, &temp, result == 0, result == KLA_WRITE_FAILED, wave,
                             "no MP3 audio found in the file", "the MP3 stream is damaged");
}
