// A request to the desktop's real-time service (rtkit, on the system bus) to run one thread of
// this process with real-time round-robin scheduling, for a user who may not set it himself.
#pragma once
#include <stdint.h>
#include <sys/types.h>

// Asks for the thread (a kernel thread id of this process) at the given priority, lowered to
// the service's maximum. Lowers this process's RLIMIT_RTTIME to the service's maximum first,
// as the service demands. Waits at most the given seconds in all (a bus or service that does
// not answer is given up). 1 when the service says it granted the request; 0 when the D-Bus
// library, the bus or the service is missing, answers too late or refuses.
int32_t rtkitMakeThreadRealtime(pid_t thread, int32_t priority, double seconds);
