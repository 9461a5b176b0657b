// The engine's one stream, whatever its file's format: a decoder thread fills a ring of at
// least half a second (and more than the device holds), and the mixer empties it one buffer per
// output buffer. The mixer starts taking only once the ring holds what the device takes at once
// when it starts, so the first buffers do not run the ring dry before the decoder catches up.
//
// Threads: callers run the KLA_ stream functions, the decoder thread produces into the ring
// and the plug-in's thread (the mixer) consumes. The decoder writes ring data before it adds
// to `queued` (release) and the mixer reads `queued` (acquire) before the ring, and the other
// way round for freeing room.
//
// Life cycle: creating, playing and ending run one at a time under a lock of the caller
// functions (stream_lifecycle.cpp), so only one decoder thread ever owns the decoder state.
// The mixer never takes that lock. It raises `mixerInStep` before it looks at `created` and
// clears it when it leaves its step; a caller that takes the stream away clears `created`
// first and then waits until `mixerInStep` reads 0. From then on the mixer does not touch the
// stream's fields until `created` is set again (release), so the caller may rewrite them.
#pragma once
#include "runtime/thread.h"
#include "sound/core/voice_settings.h"
#include "sound/kla.h"
#include "sound/stream/stream_source.h"

#include <atomic>
#include <stdint.h>

enum {
    KLA_STREAM_MAX_FRAME_SAMPLES = 4608, // per channel, of the largest block the decoder rounds
};

struct KlaStream {
    std::atomic<int32_t> created;     // the mixer looks at the stream only while this is 1
    std::atomic<int32_t> mixerInStep; // 1 while the mixer's stream step runs
    std::atomic<int32_t> decoding;    // 1 while the decoder runs; cleared to stop it
    std::atomic<int32_t> played;      // the decoder was started (a stream plays once)
    std::atomic<int32_t> decoderStarted;
    // Set by the decoder once the ring holds the device's buffers' worth, is as full as it
    // gets, or the decoder has ended; the mixer takes nothing from the ring before.
    std::atomic<int32_t> primed;
    // Set by a decoder that stopped because it could not convert the file's rate, after it
    // wrote why into decoderFailure; the play call that waits for priming reports it.
    std::atomic<int32_t> decoderFailed;
    char decoderFailure[128];
    KlaVoice voice;              // volume, pan, callback: the same record and rules as a sound's
    std::atomic<int32_t> queued; // bytes in the ring not yet taken by the mixer
    // Passes still to play including the one being decoded (counted down by the decoder when
    // it crosses the end of the file, which is ahead of what is heard); 0 = stop decoding.
    std::atomic<int32_t> loops;
    RtThread decoderThread;

    // Device format, set when the buffers are made for it (only while no stream exists).
    int32_t bufferSize;
    int32_t rate;
    int32_t channels;
    int32_t bits;
    int32_t deviceBuffers; // buffers the device holds

    // Buffers, allocated by the first creation after KLA_INIT and kept for later streams.
    int16_t* decodeBuffer; // a block of floats rounded to 16-bit samples
    int16_t* streamBuffer;
    uint8_t* ring;
    int32_t allocatedBufferSize; // bufferSize the ring and stream buffer were sized for
    int32_t allocatedDecodeBytes;

    // Whole buffers: at least half a second of sound and at least one buffer more than the
    // device holds (3 at least). Decoding in bursts of half a ring keeps the decoder's
    // wake-ups few; the ring's length is how far the decoder runs ahead of what is heard.
    int32_t ringSize;
    int32_t primeBytes;  // ring bytes that keep the device fed from its first buffer on
    int32_t refillBytes; // a full ring is refilled once the mixer has taken it down to this
    // Room in the ring: a decoder that finds the ring full raises `decoderWaiting` and sleeps
    // on `roomSignal`; the mixer, once the ring is down to `refillBytes`, and a caller ending
    // the stream count the signal up and wake it. Waking never blocks the mixer.
    std::atomic<int32_t> decoderWaiting;
    std::atomic<int32_t> roomSignal;
    uint8_t* ringEnd;
    uint8_t* ringWritePos;             // decoder thread
    std::atomic<uint8_t*> ringPlayPos; // mixer
    float resampleSpeed;               // file rate / device rate of the block being queued

    // The file and the source that decodes it, chosen by its content at creation; owned by
    // the decoder thread once it runs.
    KlaStreamFile input = {-1, 0, 0, false};
    KlaStreamSource source;
};

extern KlaStream klaStream;

// True on a thread that has run the mixer's stream step, i.e. the plug-in's thread: life-cycle
// calls made there (from a callback) never wait for another caller (stream_mixing.cpp).
bool klaStreamOnMixerThread();

// Hold and release the callers' life-cycle lock as a slow caller would (for tests: the mixer
// and the setters must go on meanwhile).
void klaStreamHoldLifeCycle();
void klaStreamReleaseLifeCycle();

// The decoder thread's body (stream_decoder.cpp).
void klaStreamDecoder(void* unused);
