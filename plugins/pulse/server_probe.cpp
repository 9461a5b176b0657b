/*
 * Probes for a sound server with a main loop and context of its own. It connects, then runs the
 * loop in short iterations until the context is ready, fails or the deadline passes. The context
 * and loop are torn down before returning, whatever the outcome, and a failure leaves its reason
 * in the plugin error text.
 */
#include "plugins/pulse/server_probe.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include "plugins/common/plug_error.h"
#include "plugins/common/wall_pacer.h"

namespace {

// Upper bound of one main loop iteration, so the deadline is checked often.
const int kIterationMicroseconds = 20000;

} // namespace

int32_t serverAnswers(double timeoutSeconds) {
    pa_mainloop* mainloop = pa_mainloop_new();
    if (!mainloop) {
        plugErrorSet("sound server: cannot create a main loop");
        return 0;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(mainloop), "probe");
    int32_t answered = 0;
    // Reported when no context could be created; a failed connect replaces it with the context's
    // own error.
    int error = PA_ERR_CONNECTIONREFUSED;
    // Never spawn a server just to find out whether one runs.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        double deadline = pacerNow() + timeoutSeconds;
        // From here on, running out of time with no state change is what gets reported.
        error = PA_ERR_TIMEOUT;
        while (pacerNow() < deadline) {
            if (pa_mainloop_prepare(mainloop, kIterationMicroseconds) < 0 ||
                pa_mainloop_poll(mainloop) < 0 || pa_mainloop_dispatch(mainloop) < 0) {
                break;
            }
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answered = 1;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                error = pa_context_errno(context);
                break;
            }
        }
    } else if (context) {
        error = pa_context_errno(context);
    }
    if (!answered) plugErrorSet("sound server: %s", pa_strerror(error));
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(mainloop);
    return answered;
}
