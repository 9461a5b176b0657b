// An Ogg file with several streams cut down to one of them, for a decoder that reads only the
// file's first stream (libsndfile's Ogg Opus).
#pragma once
#include <stdint.h>

// A malloc'ed copy (the caller frees it) of the Ogg file in `data` without the pages of every
// stream but `serial`, and its length. Bytes that are no whole page stay as they are, for the
// decoder to judge. Null when memory runs out.
uint8_t* klaOggKeepOneStream(const uint8_t* data, int64_t size, uint32_t serial, int64_t* keptSize);
