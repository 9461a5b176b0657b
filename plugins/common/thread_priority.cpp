#include "plugins/common/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "plugins/common/rtkit_request.h"
#include "sound/plugin.h"

namespace {

// Below the sound server's own real-time threads, as audio clients ask for.
const int kPriorityAboveMinimum = 2;

// Asked of the kernel: the thread library keeps the policy it set itself, and the service
// changes it behind the library's back.
bool runsRealtime() {
    int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

} // namespace

int32_t raiseThreadPriority(double serviceSeconds) {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_RR) + kPriorityAboveMinimum;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &priority) == 0) return PLUG_REALTIME_OWN;
    // The service's answer is believed only once the thread really runs real-time.
    if (rtkitMakeThreadRealtime(gettid(), priority.sched_priority, serviceSeconds) &&
        runsRealtime()) {
        return PLUG_REALTIME_RTKIT;
    }
    return PLUG_REALTIME_NONE;
}
