/*
 * Turns a successful conversion into a wave handle, and otherwise frees the samples and makes sure
 * a reason is set.
 */
#include "sound/loaders/load_finish.h"

#include <stdlib.h>

#include "sound/core/engine.h"
#include "sound/loaders/load_error.h"

int32_t klaLoadFinish(int32_t converted, void* samples, int32_t byteLength, int32_t* wave,
                      const char* fallback) {
    if (!converted) {
        // Passing "%s" prints any '%' in fallback as it stands.
        klaLoadErrorSetIfEmpty("%s", fallback);
        return 0;
    }
    int32_t handle = klaStoreWave(samples, byteLength);
    if (handle < 0) {
        // The table refused the buffer, so it is still owned here.
        free(samples);
        klaLoadErrorSet("out of memory (the wave table cannot grow)");
        return 0;
    }
    *wave = handle;
    return 1;
}
