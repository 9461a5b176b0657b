// Storing the WAV file a decoder wrote as a wave, for the decoders' temporary files.
#pragma once
#include <stdint.h>

#include "sound/loaders/temp_wav_file.h"
#include "sound/plugin.h"

// The last step of the MP3 and Ogg Vorbis loaders: what KLA_LOAD_WAVFILE does, on the file a
// decoder wrote and still holds open, reading back the very file that was written whatever
// happens to its name meanwhile; then the temporary file is removed. `decoded`: the decoder
// got to the end; else `writeFailed`: the file could not be written (a full disk), or the
// stream was `damaged` (the reason then). A file without a sample fails with `noSound` as the
// reason, any other failure with the converter's own reason. `device` and *wave (-1) as the
// loader's first step (klaLoadStart) gave them.
int32_t klaLoadDecodedWav(const PlugInRecord* device, KlaTempWav* temp, int32_t decoded,
                          int32_t writeFailed, int32_t* wave, const char* noSound,
                          const char* damaged);
