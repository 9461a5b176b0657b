/*
 * Starts pthreads that run a plain function with one argument, passing both through a heap record
 * that the new thread copies and frees. The running flag makes join and detach act once: either
 * call clears it, so a second call returns 0.
 */
#include "runtime/thread.h"

#include <pthread.h>
#include <stdlib.h>

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t must fit the handle");

namespace {

struct StartRecord {
    RtThreadFunction function;
    void* argument;
};

void* runThread(void* raw) {
    // The record is copied before it is freed, so its memory is released before the function runs,
    // however long the function takes.
    StartRecord record = *static_cast<StartRecord*>(raw);
    free(raw);
    record.function(record.argument);
    return nullptr;
}

} // namespace

int32_t rtThreadStart(RtThread* thread, RtThreadFunction function, void* argument) {
    if (!thread || !function) return 0;
    thread->running = 0;
    auto* record = static_cast<StartRecord*>(malloc(sizeof(StartRecord)));
    if (!record) return 0;
    record->function = function;
    record->argument = argument;
    pthread_t id;
    if (pthread_create(&id, nullptr, runThread, record) != 0) {
        free(record);
        return 0;
    }
    thread->handle = static_cast<uint64_t>(id);
    thread->running = 1;
    return 1;
}

int32_t rtThreadJoin(RtThread* thread) {
    if (!thread || !thread->running) return 0;
    thread->running = 0;
    return pthread_join(static_cast<pthread_t>(thread->handle), nullptr) == 0 ? 1 : 0;
}

int32_t rtThreadDetach(RtThread* thread) {
    if (!thread || !thread->running) return 0;
    thread->running = 0;
    return pthread_detach(static_cast<pthread_t>(thread->handle)) == 0 ? 1 : 0;
}
