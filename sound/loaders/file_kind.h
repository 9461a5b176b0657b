// Telling a sound file's format by its first bytes, never by its name. Only what is named
// here is ever handed to a decoder.
#pragma once
#include <stdint.h>

enum KlaFileKind {
    KLA_KIND_UNKNOWN = 0,
    KLA_KIND_WAV,        // "RIFF" .... "WAVE"
    KLA_KIND_RF64,       // "RF64" .... "WAVE" (WAV past 4 GiB)
    KLA_KIND_WAVE64,     // the 64-bit RIFF variant with GUID chunk names
    KLA_KIND_AIFF,       // "FORM" .... "AIFF" or "AIFC"
    KLA_KIND_FLAC,       // native FLAC ("fLaC", possibly after an ID3v2 tag)
    KLA_KIND_OGG_VORBIS, // Ogg whose first sound stream is Vorbis (its first packet a Vorbis
                         // identification header), whatever streams come before it
    KLA_KIND_OGG_OPUS,   // Ogg whose first sound stream is Opus (first packet "OpusHead")
    KLA_KIND_OGG_OTHER,  // Ogg carrying neither (FLAC, Speex, Theora alone, ...): not read
    KLA_KIND_MP3,        // an ID3v2 tag or MPEG audio frame headers
};

// Bytes that klaSniffFileKind needs at most to decide (a longer file may be passed whole).
#define KLA_SNIFF_BYTES 65536

// The kind of the file whose first `size` bytes are `head`.
int32_t klaSniffFileKind(const uint8_t* head, int64_t size);
// A short English name for texts: "WAV", "FLAC", "Ogg Opus", ...
const char* klaFileKindName(int32_t kind);

// For RIFF/WAVE and RF64 files: the format code of the first "fmt " chunk, found by the same
// byte-by-byte search the PCM reader uses (0xFFFE = WAVE_FORMAT_EXTENSIBLE), or -1 when there
// is no complete one.
int32_t klaWavFormatCode(const uint8_t* data, int64_t size);
// 1 when that chunk describes what the PCM reader handles itself: format code 1, 8 or 16 bits,
// one or two channels.
int32_t klaWavIsPlainPcm(const uint8_t* data, int64_t size);
// 1 for the WAV format codes handed to libsndfile: PCM (1), MS ADPCM (2), IEEE float (3),
// A-law (6), mu-law (7), IMA ADPCM (0x11) and WAVE_FORMAT_EXTENSIBLE (0xFFFE).
int32_t klaWavFormatCodeListed(int32_t code);

// For Ogg files: the serial number of the stream an Ogg page (at least 27 bytes) belongs to.
uint32_t klaOggPageSerial(const uint8_t* page);
// 1 and the serial number of the first Vorbis or Opus stream among the beginning-of-stream
// pages at the file's start; 0 when there is none.
int32_t klaOggSoundSerial(const uint8_t* data, int64_t size, uint32_t* serial);
