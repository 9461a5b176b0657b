#include "plugins/pulse/server_stream.h"

#include <errno.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>
#include <pulse/stream.h>
#include <stdlib.h>

#include "plugins/common/output_report.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/retry_pause.h"
#include "plugins/common/wall_pacer.h"
#include "plugins/pulse/server_devices.h"

namespace {

// A local server connects within milliseconds; one that accepted the connection and then
// stopped answering is given up after this.
const double kConnectSeconds = 2.0;
// A flush the server does not confirm in this time is left to it.
const double kFlushSeconds = 0.2;
// Longest wait for room, so the stop flag is looked at often.
const int kWaitMicroseconds = 20000;

struct ServerStream {
    pa_mainloop* mainloop;
    pa_context* context;
    pa_stream* stream;
    int32_t flushed; // 1 from a flush to the next write: the stream runs dry on purpose
};

ServerStream* asStream(void* handle) {
    return static_cast<ServerStream*>(handle);
}

const char* clientName() {
    return program_invocation_short_name && program_invocation_short_name[0]
               ? program_invocation_short_name
               : "sound";
}

// Runs the main loop once, waiting at most the given time for something to happen: the number
// of events it handled, or -1 when the loop has failed.
int runOnce(ServerStream* server, int microseconds) {
    if (pa_mainloop_prepare(server->mainloop, microseconds) < 0 ||
        pa_mainloop_poll(server->mainloop) < 0) {
        return -1;
    }
    return pa_mainloop_dispatch(server->mainloop);
}

// The server's reason for the failure, or the given one when it has none.
const char* failureText(ServerStream* server, int fallback) {
    int error = server->context ? pa_context_errno(server->context) : fallback;
    return pa_strerror(error ? error : fallback);
}

// Runs the main loop until the context and, if there is one, the stream are ready; 0 with the
// error text set when either fails or the time runs out.
int32_t awaitReady(ServerStream* server, double seconds, const char* what) {
    double deadline = pacerNow() + seconds;
    while (pacerNow() < deadline) {
        pa_context_state_t context = pa_context_get_state(server->context);
        if (!PA_CONTEXT_IS_GOOD(context)) break;
        if (context == PA_CONTEXT_READY) {
            if (!server->stream) return 1;
            pa_stream_state_t stream = pa_stream_get_state(server->stream);
            if (stream == PA_STREAM_READY) return 1;
            if (!PA_STREAM_IS_GOOD(stream)) break;
        }
        if (runOnce(server, kWaitMicroseconds) < 0) break;
    }
    int fallback = pacerNow() < deadline ? PA_ERR_CONNECTIONREFUSED : PA_ERR_TIMEOUT;
    plugErrorSet("sound server: cannot %s: %s", what, failureText(server, fallback));
    return 0;
}

void countUnderflow(pa_stream*, void* handle) {
    if (!asStream(handle)->flushed) reportUnderrun();
}

int32_t connectStream(ServerStream* server, PlugInRecord* record) {
    server->mainloop = pa_mainloop_new();
    if (!server->mainloop) return 0;
    server->context = pa_context_new(pa_mainloop_get_api(server->mainloop), clientName());
    if (!server->context ||
        pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        plugErrorSet("sound server: cannot connect: %s",
                     failureText(server, PA_ERR_CONNECTIONREFUSED));
        return 0;
    }
    if (!awaitReady(server, kConnectSeconds, "connect")) return 0;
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
    // fill level that the writes never get to before the sink asks for data.
    attributes.prebuf = period;
    attributes.minreq = period;
    attributes.fragsize = static_cast<uint32_t>(-1);
    server->stream = pa_stream_new(server->context, "playback", &spec, nullptr);
    // On the default sink the stream is not pinned to it, so the server moves it when the
    // default changes. A chosen sink holds it: when that sink goes away the stream fails and
    // is opened again once the sink is back, instead of the server moving it elsewhere.
    const char* sink = serverChosenSink();
    if (server->stream) pa_stream_set_underflow_callback(server->stream, countUnderflow, server);
    const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
        (sink ? PA_STREAM_DONT_MOVE : 0));
    if (!server->stream || pa_stream_connect_playback(server->stream, sink, &attributes, flags,
                                                      nullptr, nullptr) < 0) {
        plugErrorSet("sound server: cannot open a playback stream: %s",
                     failureText(server, PA_ERR_INVALID));
        return 0;
    }
    return awaitReady(server, kConnectSeconds, "open a playback stream");
}

} // namespace

void* streamOpen(PlugInRecord* record, int32_t* bufferFrames) {
    ServerStream* server = static_cast<ServerStream*>(calloc(1, sizeof(ServerStream)));
    if (!server) {
        plugErrorSet("sound server: out of memory");
        return nullptr;
    }
    if (!connectStream(server, record)) {
        streamClose(server);
        return nullptr;
    }
    *bufferFrames = record->frames * record->buffers;
    return server;
}

void streamFlush(void* handle) {
    ServerStream* server = asStream(handle);
    server->flushed = 1;
    pa_operation* flush = pa_stream_flush(server->stream, nullptr, nullptr);
    if (!flush) return;
    double deadline = pacerNow() + kFlushSeconds;
    while (pa_operation_get_state(flush) == PA_OPERATION_RUNNING && pacerNow() < deadline) {
        if (runOnce(server, kWaitMicroseconds) < 0) break;
    }
    pa_operation_unref(flush);
}

void streamClose(void* handle) {
    ServerStream* server = asStream(handle);
    if (server->stream) {
        pa_stream_disconnect(server->stream);
        pa_stream_unref(server->stream);
    }
    if (server->context) {
        pa_context_disconnect(server->context);
        pa_context_unref(server->context);
    }
    if (server->mainloop) pa_mainloop_free(server->mainloop);
    free(server);
}

int32_t streamWrite(void* handle, const uint8_t* data, int32_t bytes,
                    const std::atomic<int32_t>* stop) {
    ServerStream* server = asStream(handle);
    server->flushed = 0;
    RetryPause pause;
    retryPauseReset(&pause);
    while (bytes > 0 && !stop->load(std::memory_order_acquire)) {
        if (pa_context_get_state(server->context) != PA_CONTEXT_READY ||
            pa_stream_get_state(server->stream) != PA_STREAM_READY) {
            plugErrorSet("sound server: the stream was lost: %s",
                         failureText(server, PA_ERR_CONNECTIONTERMINATED));
            return 0;
        }
        size_t room = pa_stream_writable_size(server->stream);
        if (room == static_cast<size_t>(-1)) room = 0;
        if (room == 0) {
            // The server asks for more as it plays; until then the loop waits for its word.
            // The client library takes in about one message per turn of the loop, and
            // pipewire-pulse sends several per period besides the request (stream started,
            // underflow, the replies to the timing queries after each write): a turn that
            // handled something is followed by the next at once, or the requests queue up
            // behind the others, come tens of milliseconds late and the stream plays in
            // bursts. Only a loop that keeps waking with nothing to handle is paused, so that
            // it cannot spin.
            retryPauseWait(&pause);
            const int handled = runOnce(server, kWaitMicroseconds);
            if (handled < 0) break;
            if (handled > 0) retryPauseReset(&pause);
            continue;
        }
        size_t part = room < static_cast<size_t>(bytes) ? room : static_cast<size_t>(bytes);
        if (pa_stream_write(server->stream, data, part, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            plugErrorSet("sound server: write failed: %s",
                         failureText(server, PA_ERR_CONNECTIONTERMINATED));
            return 0;
        }
        data += part;
        bytes -= static_cast<int32_t>(part);
        retryPauseReset(&pause);
        // Sends it at once.
        if (runOnce(server, 0) < 0) break;
    }
    if (bytes > 0 && !stop->load(std::memory_order_acquire)) {
        plugErrorSet("sound server: the main loop failed");
        return 0;
    }
    return 1;
}

int64_t streamQueuedFrames(void*) {
    // The waiting write paces this device.
    return -1;
}

int64_t streamDelayFrames(void* handle) {
    ServerStream* server = asStream(handle);
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(server->stream, &latency, &negative) < 0) return -1;
    if (negative) return 0;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(server->stream);
    if (!spec) return -1;
    return static_cast<int64_t>(latency * spec->rate / PA_USEC_PER_SEC);
}
