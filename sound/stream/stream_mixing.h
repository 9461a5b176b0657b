// What the mixing pass and KLA_EXIT (sound/output) need of the stream.
#pragma once
#include <stdint.h>

struct PlugInRecord;

// The stream's part of one fillBuffer call, for a buffer of bufferSize bytes. Returns the
// stream count (1 while the stream has ready bytes, else 0). When a buffer's worth was taken
// from the ring, *channelBuffer receives the stream's channel buffer (else it is left alone).
// Also retires the stream when it has played out.
int32_t klaStreamMixStep(const PlugInRecord* record, void** channelBuffer);

// KLA_EXIT: end an active stream and free the stream's buffers.
void klaStreamShutdown();
