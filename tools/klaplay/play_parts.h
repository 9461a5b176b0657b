// The two ways klaplay plays a file.
#pragma once
#include "file_probe.h"
#include "play_file.h"

// Loads the file whole into a wave and plays it as a sound.
KlaplayOutcome klaplayPlayWave(const char* path, const KlaplayProbe* probe,
                               const KlaplayOptions* options);
// Plays an MP3 file through the stream, once per pass.
KlaplayOutcome klaplayPlayStream(const char* path, const KlaplayProbe* probe,
                                 const KlaplayOptions* options);
