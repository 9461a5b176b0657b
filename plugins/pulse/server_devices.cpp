#include "plugins/pulse/server_devices.h"

#include <mutex>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/subscribe.h>
#include <stdio.h>
#include <string.h>

#include "plugins/common/device_events.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/wall_pacer.h"

namespace {

// A local server answers within milliseconds; this only bounds a remote one.
const double kListSeconds = 1.0;
const int kIterationMicroseconds = 20000;
// After the watch's connection failed, it is tried again no sooner than this.
const double kWatchRetrySeconds = 1.0;

// "" while the default is chosen. Written before PLUG_INIT on the caller's thread and read by
// the playback thread it then starts.
char chosenSink[512];

struct SinkListing {
    PLUG_DEVICE_FOUND found;
    void* context;
    int32_t count;
    int32_t done;
};

void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    SinkListing* listing = static_cast<SinkListing*>(userdata);
    if (eol) {
        listing->done = 1;
        return;
    }
    if (!info || !info->name) return;
    listing->found(listing->context, info->name, info->description ? info->description : "");
    listing->count++;
}

// Runs the loop until done is set or the context fails; 0 on failure or time-out.
int32_t runUntil(pa_mainloop* loop, pa_context* context, const int32_t* done, double seconds) {
    double deadline = pacerNow() + seconds;
    while (!*done && pacerNow() < deadline) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return 0;
        if (pa_mainloop_iterate(loop, 0, nullptr) < 0) return 0;
        if (!*done && pa_mainloop_prepare(loop, kIterationMicroseconds) >= 0 &&
            pa_mainloop_poll(loop) >= 0) {
            pa_mainloop_dispatch(loop);
        }
    }
    return *done;
}

void contextChanged(pa_context* context, void* userdata) {
    int32_t* ready = static_cast<int32_t*>(userdata);
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) *ready = 1;
}

// The watch: a connection of its own, subscribed to sink and server events, run only from
// serverWatchDevices (never waiting), so that it needs no thread.
struct Watch {
    pa_mainloop* loop;
    pa_context* context;
    char defaultSink[512];
    int32_t knowsDefault;
    int32_t settled; // subscribed and the default known, or the connection failed
    double retryAt;
};
Watch watch;
std::mutex watchLock;

void serverInfo(pa_context*, const pa_server_info* info, void*) {
    watch.settled = 1;
    if (!info) return;
    const char* sink = info->default_sink_name ? info->default_sink_name : "";
    if (watch.knowsDefault && strcmp(sink, watch.defaultSink) != 0) deviceEventsCount();
    snprintf(watch.defaultSink, sizeof watch.defaultSink, "%s", sink);
    watch.knowsDefault = 1;
}

void askDefault(pa_context* context) {
    if (pa_operation* asked = pa_context_get_server_info(context, serverInfo, nullptr))
        pa_operation_unref(asked);
}

void serverEvent(pa_context* context, pa_subscription_event_type_t event, uint32_t, void*) {
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK &&
        (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE)) {
        deviceEventsCount();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        askDefault(context);
    }
}

void watchStateChanged(pa_context* context, void*) {
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(context, serverEvent, nullptr);
        const pa_subscription_mask_t mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(subscribed);
        askDefault(context);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        watch.settled = 1;
    }
}

void closeWatch() {
    if (watch.context) {
        pa_context_disconnect(watch.context);
        pa_context_unref(watch.context);
    }
    if (watch.loop) pa_mainloop_free(watch.loop);
    watch.context = nullptr;
    watch.loop = nullptr;
    watch.knowsDefault = 0;
    watch.settled = 0;
}

// Connects and waits (briefly, once) until the server sends its events: what changes between
// two polls is then waiting on the connection for the next.
void openWatch() {
    watch.loop = pa_mainloop_new();
    if (!watch.loop) return;
    watch.context = pa_context_new(pa_mainloop_get_api(watch.loop), "device watch");
    if (!watch.context) return;
    pa_context_set_state_callback(watch.context, watchStateChanged, nullptr);
    if (pa_context_connect(watch.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    runUntil(watch.loop, watch.context, &watch.settled, kListSeconds);
}

} // namespace

const char* serverChosenSink() {
    return chosenSink[0] ? chosenSink : nullptr;
}

const char* serverDeviceName() {
    return chosenSink[0] ? chosenSink : "default output";
}

int32_t serverListDevices(PLUG_DEVICE_FOUND found, void* context) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        plugErrorSet("sound server: cannot create a main loop");
        return -1;
    }
    pa_context* server = pa_context_new(pa_mainloop_get_api(loop), "device list");
    int32_t ready = 0;
    int32_t listed = -1;
    if (server) {
        pa_context_set_state_callback(server, contextChanged, &ready);
        if (pa_context_connect(server, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            runUntil(loop, server, &ready, kListSeconds) &&
            pa_context_get_state(server) == PA_CONTEXT_READY) {
            found(context, "default", "the sound server's default output (follows the desktop)");
            SinkListing listing{found, context, 1, 0};
            pa_operation* asked = pa_context_get_sink_info_list(server, sinkListed, &listing);
            if (asked && runUntil(loop, server, &listing.done, kListSeconds))
                listed = listing.count;
            if (asked) pa_operation_unref(asked);
        }
        if (listed < 0)
            plugErrorSet(
                "sound server: cannot list the sinks: %s",
                pa_strerror(pa_context_errno(server) ? pa_context_errno(server) : PA_ERR_TIMEOUT));
        pa_context_disconnect(server);
        pa_context_unref(server);
    }
    pa_mainloop_free(loop);
    // From the first list on, changes are watched for, so that the next poll of the counter
    // sees what changed since this list.
    serverWatchDevices();
    return listed;
}

int32_t serverChooseDevice(const char* name) {
    if (!name || !name[0] || strcmp(name, "default") == 0) {
        chosenSink[0] = 0;
        return 1;
    }
    for (const char* c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            plugErrorSet("sound server: a sink name has no control characters");
            return 0;
        }
    }
    if (strlen(name) >= sizeof chosenSink) {
        plugErrorSet("sound server: the sink name is too long");
        return 0;
    }
    snprintf(chosenSink, sizeof chosenSink, "%s", name);
    return 1;
}

void serverWatchDevices() {
    std::unique_lock<std::mutex> hold(watchLock, std::try_to_lock);
    // Another thread is looking right now; what it finds is counted for both.
    if (!hold.owns_lock()) return;
    if (watch.context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(watch.context))) {
        // The server went away (or never answered): that changes the list too.
        closeWatch();
        deviceEventsCount();
        watch.retryAt = pacerNow() + kWatchRetrySeconds;
    }
    if (!watch.loop) {
        if (pacerNow() < watch.retryAt) return;
        openWatch();
        if (!watch.context) {
            closeWatch();
            watch.retryAt = pacerNow() + kWatchRetrySeconds;
            return;
        }
    }
    // Everything that has arrived, without waiting for more.
    while (pa_mainloop_iterate(watch.loop, 0, nullptr) > 0) {
    }
}
