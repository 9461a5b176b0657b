/*
 * Keeps one process-wide loopback device, its context and the render entry point in a single
 * file-level struct, so every function here works on that one instance. loopbackOpen looks up the
 * two extension entry points, opens the device, builds the attribute list and makes the context
 * current. loopbackRender and loopbackResampler then rely on that current context. loopbackClose
 * tears it down and nulls both handles, so a later open starts from nothing.
 */
#include "openal_loopback.h"

#include <string.h>

namespace {

struct Loopback {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Set by loopbackOpen before the device is opened; loopbackRender calls through it without a
    // check.
    LPALCRENDERSAMPLESSOFT render = nullptr;
} loopback;

} // namespace

bool loopbackOpen(int32_t rate, const ALCint* extraAttributes) {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    loopback.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !loopback.render) return false;
    loopback.device = open(nullptr);
    if (!loopback.device) return false;
    // Sixteen slots hold the six fixed entries, at most four extra pairs and the closing 0, which
    // lands at index 14 at the latest; with two extra pairs `used` ends at 10 and attributes[10] =
    // 0.
    ALCint attributes[16] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                             ALC_SHORT_SOFT,           ALC_FREQUENCY,   rate};
    int32_t used = 6;
    // Copies pairs until the caller's 0 key; pairs beyond the fourth are dropped without error.
    for (int32_t i = 0; extraAttributes && extraAttributes[i] && used < 14; i += 2) {
        attributes[used++] = extraAttributes[i];
        attributes[used++] = extraAttributes[i + 1];
    }
    attributes[used] = 0;
    loopback.context = alcCreateContext(loopback.device, attributes);
    // loopbackClose also releases the device opened above, so a failed context leaves nothing
    // open.
    if (!loopback.context || !alcMakeContextCurrent(loopback.context)) {
        loopbackClose();
        return false;
    }
    return true;
}

void loopbackRender(int16_t* out, int32_t frames) {
    loopback.render(loopback.device, out, frames);
}

ALint loopbackResampler(const char* part) {
    auto name = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    // Without the string entry point the count is 0, the loop is skipped and -1 comes back.
    ALint count = name ? alGetInteger(AL_NUM_RESAMPLERS_SOFT) : 0;
    ALint chosen = -1;
    for (ALint i = 0; i < count; ++i) {
        const char* text = name(AL_RESAMPLER_NAME_SOFT, i);
        // Later matches overwrite earlier ones, so names containing `part` at indices 3 and 5 give
        // 5.
        if (text && strstr(text, part)) chosen = i;
    }
    return chosen;
}

void loopbackClose() {
    alcMakeContextCurrent(nullptr);
    if (loopback.context) alcDestroyContext(loopback.context);
    if (loopback.device) alcCloseDevice(loopback.device);
    loopback.context = nullptr;
    loopback.device = nullptr;
}
