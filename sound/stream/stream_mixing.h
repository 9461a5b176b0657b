// What the mixing pass and KLA_EXIT (sound/output) need of the stream.
#pragma once
#include <stdint.h>

struct PlugInRecord;

// The stream's part of one fillBuffer call, for a buffer of bufferSize bytes. Returns the
// stream count (1 while the stream has ready bytes, else 0). When a buffer's worth was taken
// from the ring, *channelBuffer receives the stream's channel buffer (else it is left alone).
// Also retires the stream when it has played out.
int32_t klaStreamMixStep(const PlugInRecord* record, void** channelBuffer);

// The stream's fade-out after KLA_END_MP3STREAM, ready in this fillBuffer call (after the step):
// bytes of device frames at *samples to be added to the output's start, 0 when none.
int32_t klaStreamEndFade(const int16_t** samples);
// KLA_EXIT: forget what the step keeps for a fade-out (the mixer has stopped).
void klaStreamDropEndFade();

// KLA_EXIT: end an active stream and free the stream's buffers.
void klaStreamShutdown();
