// Helpers the test plug-in exports besides the six plug-in entry points. Tests reach them
// with dlsym on the plug-in library (see testplug_client.h).
#pragma once
#include <stdint.h>

#include "sound/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pump mode: calls fillBuffer `buffers` times on the caller's thread while started.
// Returns the number of calls made.
PLUG_API int32_t TESTPLUG_PUMP(int32_t buffers);
// Pump mode: the captured output so far (valid until the next pump or clear).
PLUG_API int64_t TESTPLUG_CAPTURE(const void** data);
// Either mode: copies up to size captured bytes from offset; returns the count copied.
PLUG_API int64_t TESTPLUG_COPY_CAPTURE(void* destination, int64_t offset, int64_t size);
// Forgets the capture (the buffer counter keeps counting).
PLUG_API void TESTPLUG_CLEAR(void);
// fillBuffer calls made so far.
PLUG_API int64_t TESTPLUG_BUFFERS(void);
// Real-time mode: waits until at least `buffers` calls were made; 1 if so, 0 on time-out.
PLUG_API int32_t TESTPLUG_WAIT_BUFFERS(int64_t buffers, int32_t timeoutMs);
// The entry points called so far, e.g. "ISANY INIT START STOP EXIT ".
PLUG_API const char* TESTPLUG_LOG(void);
// The record given to PLUG_INIT, null before it or after PLUG_EXIT.
PLUG_API PlugInRecord* TESTPLUG_RECORD(void);

#ifdef __cplusplus
}
#endif
