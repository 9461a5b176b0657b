// Threads running a plain C function with one pointer argument.
#pragma once
#include <stdint.h>

struct RtThread {
    uint64_t handle; // pthread_t of the running thread
    int32_t running; // 1 between a successful start and its join or detach
};

typedef void (*RtThreadFunction)(void* argument);

// Starts function(argument) on a new thread; returns 1 on success, 0 on failure.
int32_t rtThreadStart(RtThread* thread, RtThreadFunction function, void* argument);
// Waits for the thread to end; returns 1 if it was running and has now ended.
int32_t rtThreadJoin(RtThread* thread);
// Lets the thread end on its own; nobody will join it.
int32_t rtThreadDetach(RtThread* thread);
