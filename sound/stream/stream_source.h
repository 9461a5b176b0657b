// The decoders a stream reads from. Each hands out the file block by block, already in the
// device's channel layout but still at the file's own rate, and can go back to the first
// sample of the signal for the next pass of a loop. Opening runs on the
// creating caller's thread; blocks, going back and closing run on the decoder thread, or on a
// caller's once the decoder thread has been joined.
#pragma once
#include <stdint.h>

struct KlaStreamStart;

// A block comes either as 16-bit samples (full scale 32768) or as floats (full scale 1.0);
// floats go to the rate converter as they are and are rounded only once, at the end.
struct KlaStreamBlock {
    const int16_t* samples; // frames × device channels, or null when `floats` holds them
    const float* floats;
    int32_t frames;
    int32_t rate; // of the file
};

enum KlaStreamRead { KLA_STREAM_READ_BLOCK, KLA_STREAM_READ_PASS_END, KLA_STREAM_READ_FAILED };

// MP3 through libmad's low-level interface: prepares the decoder for the file and the start
// found by the probe.
void klaStreamMp3Prepare(const KlaStreamStart* start);
KlaStreamRead klaStreamMp3Next(KlaStreamBlock* block, int32_t maxFrames);
bool klaStreamMp3Rewind();
void klaStreamMp3Close();

// Ogg Vorbis through libvorbisfile, reading the stream's file. False when it is not an Ogg
// Vorbis stream, has more channels than the stream takes, or memory runs out.
bool klaStreamVorbisOpen();
KlaStreamRead klaStreamVorbisNext(KlaStreamBlock* block, int32_t maxFrames);
bool klaStreamVorbisRewind();
void klaStreamVorbisClose();

// WAV, RF64, Wave64, AIFF, FLAC and Ogg Opus through libsndfile, reading the stream's file,
// for a file whose content was recognised as `kind` (sound/loaders/file_kind.h). False when
// libsndfile refuses it or finds another format; the load error then says why.
bool klaStreamSndfileOpen(int32_t kind);
KlaStreamRead klaStreamSndfileNext(KlaStreamBlock* block, int32_t maxFrames);
bool klaStreamSndfileRewind();
void klaStreamSndfileClose();

// The created stream's decoder, by its format. maxFrames bounds a block that is not an MP3
// frame (an MP3 frame is always whole).
KlaStreamRead klaStreamNextBlock(KlaStreamBlock* block, int32_t maxFrames);
bool klaStreamRewind();
void klaStreamCloseSource();
