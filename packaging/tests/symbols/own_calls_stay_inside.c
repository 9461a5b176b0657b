/* A program that defines functions named ZERO and COPY of its own and exports them, as a
 * program built with -rdynamic or a library loaded ahead of libkla does. libkla's mixer clears
 * a silent buffer with ZERO and copies a single sound's buffer with COPY; those calls must
 * reach libkla's own functions, not these. Output goes to the test plug-in, pumped by hand. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "sound/kla.h"

static int foreignCalls = 0;

/* Not the kernels: they mark the buffer, so output that went through them shows it. */
void ZERO(void* dst, int32_t nBytes) {
    ++foreignCalls;
    memset(dst, 0x55, (size_t)nBytes);
}

void COPY(void* dst, void* src, int32_t nBytes) {
    (void)src;
    ++foreignCalls;
    memset(dst, 0x55, (size_t)nBytes);
}

static int fail(const char* why) {
    fprintf(stderr, "FAIL: %s\n", why);
    return 1;
}

int main(void) {
    void* plug = dlopen(WF_TESTPLUG_DIR "/libplug-alsa.so", RTLD_LAZY | RTLD_LOCAL);
    if (!plug) return fail(dlerror());
    int32_t (*pump)(int32_t) = (int32_t(*)(int32_t))dlsym(plug, "TESTPLUG_PUMP");
    int64_t (*capture)(const void**) = (int64_t(*)(const void**))dlsym(plug, "TESTPLUG_CAPTURE");
    void (*clear)(void) = (void (*)(void))dlsym(plug, "TESTPLUG_CLEAR");
    if (!pump || !capture || !clear) return fail("the test plug-in lacks its helpers");

    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (!KLA_INIT(44100, 2, 3, 1024, -1)) return fail("KLA_INIT failed on the test plug-in");

    /* Silence: the mixer clears the buffer. */
    if (pump(2) != 2) return fail("the test plug-in did not pump");
    const void* data = NULL;
    int64_t bytes = capture(&data);
    if (bytes <= 0) return fail("nothing was captured");
    for (int64_t i = 0; i < bytes; ++i)
        if (((const unsigned char*)data)[i] != 0) return fail("silence is not zero");

    /* One sound: the mixer copies its buffer. A constant sample value, at full volume. */
    clear();
    int32_t frames = 44100;
    int32_t wave = -1, sound = -1;
    void* samples = NULL;
    if (!KLA_CREATE_WAVE(frames, &wave, &samples)) return fail("KLA_CREATE_WAVE failed");
    int16_t* s = (int16_t*)samples;
    for (int32_t i = 0; i < frames * 2; ++i) s[i] = 1000;
    if (!KLA_PLAY_WAVE(wave, 0, 1.0f, 1.0f, 0.0f, &sound)) return fail("KLA_PLAY_WAVE failed");
    pump(2);
    bytes = capture(&data);
    const int16_t* out = (const int16_t*)data;
    int nonSilent = 0;
    for (int64_t i = 0; i < bytes / 2; ++i) {
        if (out[i] == 0x5555) return fail("a mixed buffer went through the program's COPY");
        if (out[i] != 0) ++nonSilent;
    }
    if (nonSilent == 0) return fail("the sound was not mixed");
    KLA_EXIT();

    if (foreignCalls != 0) {
        fprintf(stderr, "FAIL: libkla called the program's ZERO or COPY %d times\n", foreignCalls);
        return 1;
    }
    printf("ok: libkla's mixer used its own ZERO and COPY\n");
    return 0;
}
