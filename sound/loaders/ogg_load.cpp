#include <stdlib.h>

#include "sound/core/engine.h"
#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "sound/loaders/ogg_decode.h"
#include "sound/loaders/ogg_memory_source.h"
#include "sound/loaders/temp_counters.h"
#include "sound/loaders/temp_wav_file.h"
#include "sound/loaders/wav_load.h"

int32_t KLA_LOAD_OGGFILE(const char* fileName, int32_t* wave, const char* tmpFileName) {
    if (!wave) return 0;
    *wave = -1;
    if (!klaIsInitialised() || !klaOpenRecord()) return 0;

    KlaOggMemorySource source;
    uint8_t* copy = klaReadWholeFile(fileName, 0, &source.size);
    if (!copy) return 0;
    source.data = copy;
    source.position = 0;

    OggVorbis_File vorbis;
    if (ov_open_callbacks(&source, &vorbis, nullptr, 0, klaOggMemoryCallbacks) != 0) {
        free(copy);
        return 0;
    }
    vorbis_info* info = ov_info(&vorbis, 0);
    uint32_t counter = ++oggTempFileCounter;

    KlaTempWav temp;
    if (!info || !klaTempWavCreate(&temp, tmpFileName, "tmpfileogg", counter)) {
        ov_clear(&vorbis);
        free(copy);
        return 0;
    }
    int32_t decoded =
        klaDecodeOggToWav(&vorbis, info->channels, static_cast<int32_t>(info->rate), temp.file);
    ov_clear(&vorbis);
    free(copy);

    // Read back through the descriptor it was written with (see the MP3 loader).
    int32_t loaded = decoded && klaLoadWavFromFile(temp.file, wave) == 1;
    klaTempWavRemove(&temp);
    if (!loaded) *wave = -1;
    return loaded;
}
