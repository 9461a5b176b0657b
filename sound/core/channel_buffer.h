// A sound's channel buffer: the buffer the mixer renders one device buffer's worth of the sound
// into before mixing it. The sound record owns it; these functions alone give a record a buffer
// or take it away. A buffer that no longer equals the record's check copy (bufferCheck) has
// been overwritten by someone else and is never freed. Call with klaTableLock held.
#pragma once
#include <stdint.h>

struct KlaSound;

// Every channel buffer holds one device buffer and this margin behind it.
enum { KLA_CHANNEL_BUFFER_SLACK = 512 };

// Bytes of a channel buffer for device buffers of bufferSize bytes.
int32_t klaChannelBufferBytes(int32_t bufferSize);

// Gives the sound a zeroed channel buffer large enough for device buffers of bufferSize bytes,
// unless its buffer already is; a smaller one is replaced and retired, one that is not intact
// is left alone. Returns 0 when memory runs out (the record is then unchanged).
int32_t klaFitChannelBuffer(KlaSound* sound, int32_t bufferSize);

// KLA_INIT: every sound that holds a channel buffer gets one that fits the device.
void klaFitChannelBuffers(int32_t bufferSize);

// Takes an intact buffer out of the record and retires it. Call inside a range write (the
// mixer reads the buffer with the range). Returns 0 when the record holds a buffer that is
// not intact (left in place), else 1.
int32_t klaDetachChannelBuffer(KlaSound* sound);
