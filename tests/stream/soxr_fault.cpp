/*
 * Interposes soxr_create and soxr_process so a test can make libsoxr fail or stall. Each checks
 * the shared fault under the mutex, then returns an error, waits on the condition variable, or
 * forwards to the next definition. setSoxrFault swaps the fault, zeroes the held count and wakes
 * every waiter, so releasing is just setting kSoxrWorks.
 */
#include "soxr_fault.h"

#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <soxr.h>

namespace {

std::mutex lock;
std::condition_variable released;
SoxrFault fault = kSoxrWorks;
// soxr_process calls that entered a hold since the last setSoxrFault.
int32_t held = 0;

template <typename Function> Function libraryFunction(const char* name) {
    // RTLD_NEXT skips this program's own definitions, so the lookup finds libsoxr's instead of
    // recursing into these wrappers.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

void setSoxrFault(SoxrFault newFault) {
    std::lock_guard<std::mutex> guard(lock);
    fault = newFault;
    held = 0;
    released.notify_all();
}

void releaseHeldSoxr() {
    setSoxrFault(kSoxrWorks);
}

int32_t heldSoxrCalls() {
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

extern "C" soxr_t soxr_create(double inputRate, double outputRate, unsigned channels,
                              soxr_error_t* error, const soxr_io_spec_t* io,
                              const soxr_quality_spec_t* quality,
                              const soxr_runtime_spec_t* runtime) {
    {
        // The scope drops the lock before libsoxr runs, so a slow conversion never blocks
        // setSoxrFault.
        std::lock_guard<std::mutex> guard(lock);
        if (fault == kSoxrCreateFails) {
            if (error) *error = "made to fail by the test";
            return nullptr;
        }
    }
    typedef soxr_t (*Create)(double, double, unsigned, soxr_error_t*, const soxr_io_spec_t*,
                             const soxr_quality_spec_t*, const soxr_runtime_spec_t*);
    // Looked up once, on the first call that gets this far.
    static const Create create = libraryFunction<Create>("soxr_create");
    return create(inputRate, outputRate, channels, error, io, quality, runtime);
}

extern "C" soxr_error_t soxr_process(soxr_t converter, soxr_in_t in, size_t inFrames,
                                     size_t* inDone, soxr_out_t out, size_t outFrames,
                                     size_t* outDone) {
    {
        std::unique_lock<std::mutex> guard(lock);
        if (fault == kSoxrProcessFails) {
            if (inDone) *inDone = 0;
            if (outDone) *outDone = 0;
            return "made to fail by the test";
        }
        if (fault == kSoxrProcessHolds) {
            ++held;
            // Waiting releases the mutex so setSoxrFault can take it. Any fault other than
            // kSoxrProcessHolds ends the wait, and the call then goes on to libsoxr without
            // checking again.
            released.wait(guard, [] { return fault != kSoxrProcessHolds; });
        }
    }
    typedef soxr_error_t (*Process)(soxr_t, soxr_in_t, size_t, size_t*, soxr_out_t, size_t,
                                    size_t*);
    static const Process process = libraryFunction<Process>("soxr_process");
    return process(converter, in, inFrames, inDone, out, outFrames, outDone);
}
