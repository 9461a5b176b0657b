// Placeholder until MP3 streams land.
#include "sound/stream/stream_mixing.h"

int32_t klaStreamMixStep(const PlugInRecord*, void**) {
    return 0;
}
void klaStreamShutdown() {}
