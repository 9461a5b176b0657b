#include <stdlib.h>

#include "sound/kla.h"
#include "sound/loaders/file_copy.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/load_start.h"
#include "sound/loaders/ogg_decode.h"
#include "sound/loaders/ogg_memory_source.h"
#include "sound/loaders/temp_counters.h"
#include "sound/loaders/temp_wav_file.h"
#include "sound/loaders/wav_load.h"
#include "sound/loaders/wav_writer.h"

namespace {

// Opens the stream in the file copy from its start; 0 when it is not Ogg Vorbis.
int32_t openCopy(KlaOggMemorySource* source, OggVorbis_File* vorbis) {
    source->position = 0;
    return ov_open_callbacks(source, vorbis, nullptr, 0, klaOggMemoryCallbacks) == 0;
}

// Decodes the whole stream into the temporary file; a full disk where the file was made
// moves it to the private temporary folder and decodes once more from the start.
int32_t decodeIntoTemp(KlaOggMemorySource* source, OggVorbis_File* vorbis, vorbis_info* info,
                       KlaTempWav* temp) {
    int32_t channels = info->channels, rate = static_cast<int32_t>(info->rate);
    int32_t decoded = klaDecodeOggToWav(vorbis, channels, rate, temp->file, nullptr);
    if (decoded != KLA_WRITE_FAILED || !klaTempWavMoveToPrivate(temp, "tmpfileogg")) return decoded;
    ov_clear(vorbis);
    if (!openCopy(source, vorbis)) return 0;
    return klaDecodeOggToWav(vorbis, channels, rate, temp->file, nullptr);
}

} // namespace

int32_t KLA_LOAD_OGGFILE(const char* fileName, int32_t* wave, const char* tmpFileName) {
    PlugInRecord* device = klaLoadStart(wave);
    if (!device) return 0;

    KlaOggMemorySource source;
    uint8_t* copy = klaReadWholeFile(fileName, 0, &source.size);
    if (!copy) return 0;
    source.data = copy;

    OggVorbis_File vorbis;
    if (!openCopy(&source, &vorbis)) {
        free(copy);
        klaLoadErrorSet("not an Ogg Vorbis file");
        return 0;
    }
    vorbis_info* info = ov_info(&vorbis, 0);
    uint32_t counter = ++oggTempFileCounter;

    KlaTempWav temp;
    if (!info || !klaTempWavCreate(&temp, tmpFileName, "tmpfileogg", counter)) {
        ov_clear(&vorbis);
        free(copy);
        klaLoadErrorSet(info ? "no temporary file could be made (current folder and $TMPDIR)"
                             : "the Ogg Vorbis stream has no stream information");
        return 0;
    }
    int32_t decoded = decodeIntoTemp(&source, &vorbis, info, &temp);
    ov_clear(&vorbis);
    free(copy);

    // Read back through the descriptor it was written with (see the MP3 loader).
    return klaLoadDecodedWav(device, &temp, decoded == 1, decoded == KLA_WRITE_FAILED, wave,
                             "the Ogg Vorbis file holds no sound",
                             "the Ogg Vorbis stream is damaged");
}
