// The game's sounds: MP3 files loaded into the sound engine.
#pragma once
#include <stdint.h>

// Prints the next progress digit and loads the MP3 file as a wave; returns its handle.
// A file that cannot be loaded stops the game with status 1.
int32_t WAVLADEN(const char* fileName);
// Loads the MP3 file as a wave of its own and creates a sound on it; returns the sound handle.
int32_t SOULADEN(const char* fileName);
