// Storing a converted WAV file as a wave, for the decoders' temporary files.
#pragma once
#include <stdint.h>

// What KLA_LOAD_WAVFILE does, on a file the caller has open (and keeps): reading back the very
// file that was written, whatever happens to its name meanwhile. The caller checked that the
// engine is open and hWave is not null.
int32_t klaLoadWavFromFile(int32_t file, int32_t* hWave);
