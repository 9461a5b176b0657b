// Preloaded into a program that plays through ALSA: while the file named by WF_FAULT_FLAG
// exists, every write to a PCM fails with an underrun while recovering from it succeeds, as
// with a sound server that has gone away behind ALSA's plug-in layer. Says at exit how often
// the PCM was opened, how many writes failed, and how many frames went through after the
// fault ended.
// When the file named by WF_DROP_FLAG exists, the next write removes it, drops what the PCM
// holds and fails with an underrun: the device ran dry although the program kept its pace, as
// when a sound server takes a burst.
#include <alsa/asoundlib.h>
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

typedef snd_pcm_sframes_t (*WriteFn)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
typedef int (*OpenFn)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
typedef int (*DropFn)(snd_pcm_t*);

std::atomic<int32_t> opens;
std::atomic<int64_t> failedWrites;
std::atomic<int64_t> framesAfterFault;
std::atomic<int32_t> faultSeen;

bool faulty() {
    const char* flag = getenv("WF_FAULT_FLAG");
    return flag && access(flag, F_OK) == 0;
}

// The library's own function: the plug-in loads the library privately, after this shim.
template <typename Fn> Fn real(const char* name) {
    void* library = dlopen("libasound.so.2", RTLD_LAZY);
    return library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

__attribute__((destructor)) void report() {
    fprintf(stderr, "fault shim: opens=%d failed-writes=%lld frames-after-fault=%lld\n",
            opens.load(), static_cast<long long>(failedWrites.load()),
            static_cast<long long>(framesAfterFault.load()));
}

} // namespace

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
    static OpenFn open = real<OpenFn>("snd_pcm_open");
    opens.fetch_add(1);
    return open(pcm, name, stream, mode);
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
    static WriteFn write = real<WriteFn>("snd_pcm_writei");
    static DropFn drop = real<DropFn>("snd_pcm_drop");
    const char* dropFlag = getenv("WF_DROP_FLAG");
    if (dropFlag && unlink(dropFlag) == 0) {
        drop(pcm);
        return -EPIPE;
    }
    if (faulty()) {
        faultSeen.store(1);
        failedWrites.fetch_add(1);
        return -EPIPE;
    }
    snd_pcm_sframes_t written = write(pcm, buffer, size);
    if (written > 0 && faultSeen.load()) framesAfterFault.fetch_add(written);
    return written;
}
