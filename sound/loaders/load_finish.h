// The last step of every loader: the converted sound becomes a wave, or is freed.
#pragma once
#include <stdint.h>

// With `converted` 1: hands `samples` (byteLength bytes, calloc'ed) to the wave table, sets
// *wave to the new handle and returns 1; when the table cannot grow, frees them, sets the
// reason and returns 0. With `converted` 0 the conversion failed and `samples` is not looked
// at: its reason stands, or `fallback` where it set none; 0. *wave stays as the first step
// left it (-1) on every failure.
int32_t klaLoadFinish(int32_t converted, void* samples, int32_t byteLength, int32_t* wave,
                      const char* fallback);
