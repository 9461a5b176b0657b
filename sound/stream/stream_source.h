// The decoders a stream reads from. Each hands out the file block by block, already in the
// device's channel layout but still at the file's own rate, and can go back to the first
// sample of the signal for the next pass of a loop. A source is a table of its operations and
// a record of its own state, chosen once when the stream is created; the decoder thread knows
// only the table. Opening runs on the creating caller's thread; blocks, going back and closing
// run on the decoder thread, or on a caller's once the decoder thread has been joined.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct KlaStreamStart;

enum {
    KLA_STREAM_BLOCK_FRAMES = 1024, // frames a source that is not MP3 decodes per block
};

// A block comes either as 16-bit samples (full scale 32768) or as floats (full scale 1.0);
// floats go to the rate converter as they are and are rounded only once, at the end. The
// samples stay valid until the source's next call.
struct KlaStreamBlock {
    const int16_t* samples; // frames × device channels, or null when `floats` holds them
    const float* floats;
    int32_t frames;
    int32_t rate; // of the file
};

enum KlaStreamRead { KLA_STREAM_READ_BLOCK, KLA_STREAM_READ_PASS_END, KLA_STREAM_READ_FAILED };

// The stream's file, read at an offset of its own by every source (libvorbisfile and
// libsndfile through their callbacks). Only the thread that runs the source touches it.
struct KlaStreamFile {
    int32_t file; // -1 when closed
    int64_t length;
    int64_t offset;  // where the next read starts
    bool readFailed; // a read came up short of the length: the file shrank or failed
};

// Reads up to `bytes` at the offset and moves it on; the bytes read (0 at the end or on a
// failure, which also sets readFailed).
int64_t klaStreamFileRead(KlaStreamFile* file, void* to, int64_t bytes);
// Moves the offset as fseek does (SEEK_SET, SEEK_CUR, SEEK_END), within the file; the new
// offset, or -1 when it would leave the file.
int64_t klaStreamFileSeek(KlaStreamFile* file, int64_t offset, int whence);

struct KlaStreamSourceOps {
    // The next block, at most maxFrames frames (an MP3 frame is always whole).
    KlaStreamRead (*next)(void* state, KlaStreamBlock* block, int32_t maxFrames);
    // Back to the first sample of the signal; false when the file does not let it.
    bool (*rewind)(void* state);
    // Frees the state (the file stays open: the stream closes it).
    void (*close)(void* state);
};

struct KlaStreamSource {
    const KlaStreamSourceOps* ops; // null while no source is open
    void* state;
    int32_t rate; // of the file (of its first frame for MP3), Hz
};

// The sources. Each open reads `file` from its start (the caller sets offset 0; the file must
// outlive the source) and is false with the
// load error set when its decoder refuses the file or memory runs out; the source then stays
// closed. More than two channels are mixed down as loads do.
// MP3 through libmad's low-level interface, from the start the probe found.
bool klaStreamMp3Open(KlaStreamSource* source, KlaStreamFile* file, const KlaStreamStart* start);
// Ogg Vorbis through libvorbisfile.
bool klaStreamVorbisOpen(KlaStreamSource* source, KlaStreamFile* file, int32_t deviceChannels);
// WAV, RF64, Wave64, AIFF, FLAC and Ogg Opus through libsndfile, for a file whose content was
// recognised as `kind` (sound/loaders/file_kind.h).
bool klaStreamSndfileOpen(KlaStreamSource* source, KlaStreamFile* file, int32_t kind,
                          int32_t deviceChannels);

// A zeroed state record of `bytes` for a source being opened, freed by its close; null with the
// load error set when memory runs out.
void* klaStreamSourceState(size_t bytes);

// Closes an open source (nothing when none is open).
void klaStreamSourceClose(KlaStreamSource* source);
