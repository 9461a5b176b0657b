#include "plugins/arts/server_stream.h"

#include <errno.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdlib.h>

#include "plugins/common/plug_error.h"

namespace {

struct ServerStream {
    pa_simple* stream;
};

ServerStream server;

const char* clientName() {
    return program_invocation_short_name && program_invocation_short_name[0]
               ? program_invocation_short_name
               : "sound";
}

} // namespace

int32_t streamOpen(PlugInRecord* record, int32_t* bufferFrames) {
    streamClose();
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(record->rate);
    spec.channels = static_cast<uint8_t>(record->channels);
    const uint32_t frameSize = static_cast<uint32_t>(record->channels * 2);
    const uint32_t period = static_cast<uint32_t>(record->frames) * frameSize;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = period * static_cast<uint32_t>(record->buffers);
    // Start playing after one buffer: left to the server, the stream can sit waiting for a
    // fill level that the blocking write never gets to before the sink asks for data.
    attributes.prebuf = period;
    attributes.minreq = period;
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    server.stream = pa_simple_new(nullptr, clientName(), PA_STREAM_PLAYBACK, nullptr, "playback",
                                  &spec, nullptr, &attributes, &error);
    if (!server.stream) {
        plugErrorSet("sound server: cannot open a playback stream: %s", pa_strerror(error));
        return 0;
    }
    *bufferFrames = record->frames * record->buffers;
    return 1;
}

void streamFlush() {
    int error = 0;
    if (server.stream) pa_simple_flush(server.stream, &error);
}

void streamClose() {
    if (!server.stream) return;
    pa_simple_free(server.stream);
    server.stream = nullptr;
}

int32_t streamWrite(const uint8_t* data, int32_t bytes, const std::atomic<int32_t>*) {
    // The server takes the buffer as fast as it plays, so this blocks for about one buffer.
    int error = 0;
    if (pa_simple_write(server.stream, data, static_cast<size_t>(bytes), &error) < 0) {
        plugErrorSet("sound server: write failed: %s", pa_strerror(error));
        return 0;
    }
    return 1;
}

int64_t streamQueuedFrames() {
    // The simple API can only tell by waiting for the server's timing reply, which can take
    // seconds after a flush; the blocking write paces this device instead.
    return -1;
}
