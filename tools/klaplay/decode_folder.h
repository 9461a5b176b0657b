// A private folder for the loaders' temporary WAV files, so that klaplay never writes into
// (or deletes from) the folder it was started in.
#pragma once
#include <stdint.h>

// Creates the folder under $TMPDIR or /tmp; 0 if that fails (the loaders then use their
// default names).
int32_t klaplayDecodeFolderCreate();
// The temporary file name to hand to the loaders, or null when there is no private folder.
const char* klaplayDecodeFileName();
// Removes whatever is left in the folder, and the folder.
void klaplayDecodeFolderRemove();
