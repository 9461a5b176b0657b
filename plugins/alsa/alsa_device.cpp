#include "plugins/alsa/alsa_device.h"
#include "plugins/alsa/alsa_devices.h"

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include "plugins/common/output_report.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/retry_pause.h"
#include "plugins/common/wall_pacer.h"

namespace {

// How long one wait for room in the device may take before the stop flag is looked at again.
const int kWaitMilliseconds = 20;
// Recoveries in a row after which a device that has taken nothing in between counts as lost.
// An underrun is recovered once and the next write goes through; a device whose sound server
// has gone away can come out of every recovery "ready" and fail again at once, for ever.
const int32_t kFruitlessRecoveries = 4;
// A device that has needed a recovery in every buffer for this long does not play: lost.
const double kFailingSeconds = 1.0;

struct AlsaDevice {
    snd_pcm_t* pcm;
    int32_t frameSize;
    double failingSince; // when the run of buffers that each needed a recovery began; 0 = none
};

AlsaDevice* asDevice(void* handle) {
    return static_cast<AlsaDevice*>(handle);
}

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Negotiates the hardware parameters; 0 with the error text set on failure.
int32_t configureHardware(const AlsaDevice& device, PlugInRecord* record,
                          snd_pcm_uframes_t* periodOut, snd_pcm_uframes_t* bufferOut) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(device.pcm, hw);
    const char* step = "read the device's formats";
    unsigned int rate = static_cast<unsigned int>(record->rate);
    unsigned int channels = static_cast<unsigned int>(record->channels);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(record->frames);
    snd_pcm_uframes_t buffer = period * static_cast<snd_pcm_uframes_t>(record->buffers);
    if (err >= 0) {
        step = "use interleaved access";
        err = snd_pcm_hw_params_set_access(device.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (err >= 0) {
        step = "use 16-bit signed samples";
        err = snd_pcm_hw_params_set_format(device.pcm, hw, SND_PCM_FORMAT_S16_LE);
    }
    if (err >= 0) {
        step = "set the channel count";
        err = snd_pcm_hw_params_set_channels_near(device.pcm, hw, &channels);
    }
    if (err >= 0) {
        step = "set the sample rate";
        err = snd_pcm_hw_params_set_rate_near(device.pcm, hw, &rate, nullptr);
    }
    if (err >= 0) {
        step = "set the period size";
        err = snd_pcm_hw_params_set_period_size_near(device.pcm, hw, &period, nullptr);
    }
    if (err >= 0) {
        // The number of periods asked for, where the device counts its buffer in whole periods
        // (a buffer length near period × buffers can round to one period more or less); else
        // the length.
        step = "set the buffer size";
        unsigned int periods = static_cast<unsigned int>(record->buffers);
        if (snd_pcm_hw_params_set_periods_near(device.pcm, hw, &periods, nullptr) < 0) {
            err = snd_pcm_hw_params_set_buffer_size_near(device.pcm, hw, &buffer);
        }
    }
    if (err >= 0) {
        step = "apply the hardware parameters";
        err = snd_pcm_hw_params(device.pcm, hw);
    }
    if (err >= 0) {
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    }
    if (err < 0) {
        plugErrorSet("ALSA: cannot %s: %s", step, snd_strerror(err));
        return 0;
    }
    if (channels < 1 || channels > 2) {
        plugErrorSet("ALSA: the device plays %u channels, only 1 or 2 are supported", channels);
        return 0;
    }
    if (period < 1 || buffer < period) {
        plugErrorSet("ALSA: the device chose an unusable buffer layout");
        return 0;
    }
    record->rate = static_cast<int32_t>(rate);
    record->channels = static_cast<int32_t>(channels);
    record->frames = static_cast<int32_t>(period);
    record->buffers = static_cast<int32_t>(buffer / period);
    *periodOut = period;
    *bufferOut = buffer;
    return 1;
}

int32_t configureSoftware(const AlsaDevice& device, snd_pcm_uframes_t period,
                          snd_pcm_uframes_t buffer) {
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Start once every whole period of the buffer is filled, so a fresh start has its cushion.
    snd_pcm_uframes_t threshold = (buffer / period) * period;
    int err = snd_pcm_sw_params_current(device.pcm, sw);
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(device.pcm, sw, threshold);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(device.pcm, sw, period);
    if (err >= 0) err = snd_pcm_sw_params(device.pcm, sw);
    if (err < 0) {
        plugErrorSet("ALSA: cannot set the software parameters: %s", snd_strerror(err));
        return 0;
    }
    return 1;
}

} // namespace

void alsaSilenceLibrary() {
    snd_lib_error_set_handler(ignoreAlsaError);
}

void* alsaOpen(PlugInRecord* record, int32_t* bufferFrames) {
    alsaSilenceLibrary();
    const char* name = alsaChosenDevice();
    AlsaDevice device{};
    int err = snd_pcm_open(&device.pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        plugErrorSet("ALSA: cannot open device \"%s\": %s", name, snd_strerror(err));
        return nullptr;
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    AlsaDevice* opened = static_cast<AlsaDevice*>(calloc(1, sizeof(AlsaDevice)));
    if (!opened || !configureHardware(device, record, &period, &buffer) ||
        !configureSoftware(device, period, buffer)) {
        if (!opened) plugErrorSet("ALSA: out of memory");
        free(opened);
        snd_pcm_close(device.pcm);
        return nullptr;
    }
    device.frameSize = record->channels * 2;
    *opened = device;
    *bufferFrames = static_cast<int32_t>(buffer);
    return opened;
}

int32_t alsaPrepare(void* handle) {
    snd_pcm_t* pcm = asDevice(handle)->pcm;
    snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_PREPARED) return 1;
    int err = snd_pcm_prepare(pcm);
    if (err < 0) {
        plugErrorSet("ALSA: cannot prepare the device: %s", snd_strerror(err));
        return 0;
    }
    return 1;
}

void alsaDrop(void* handle) {
    snd_pcm_drop(asDevice(handle)->pcm);
}

void alsaClose(void* handle) {
    AlsaDevice* device = asDevice(handle);
    snd_pcm_drop(device->pcm);
    snd_pcm_close(device->pcm);
    free(device);
}

int32_t alsaWrite(void* handle, const uint8_t* data, int32_t bytes,
                  const std::atomic<int32_t>* stop) {
    AlsaDevice* device = asDevice(handle);
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / device->frameSize);
    int32_t fruitless = 0; // recoveries since frames were last taken
    int32_t recovered = 0;
    RetryPause pause;
    retryPauseReset(&pause);
    while (left > 0 && !stop->load(std::memory_order_acquire)) {
        snd_pcm_sframes_t written = snd_pcm_writei(device->pcm, data, left);
        if (written > 0) {
            left -= static_cast<snd_pcm_uframes_t>(written);
            data += written * device->frameSize;
            fruitless = 0;
            retryPauseReset(&pause);
            continue;
        }
        retryPauseWait(&pause);
        if (written == -EAGAIN || written == 0) {
            int ready = snd_pcm_wait(device->pcm, kWaitMilliseconds);
            if (ready >= 0) continue;
            written = ready;
        }
        // An underrun (or a resume after suspend) is recovered and playback goes on, unless
        // recovering does not bring the device back. A device that fails again at once is
        // one underrun, not one per attempt.
        recovered = 1;
        if (written == -EPIPE && fruitless == 0) reportUnderrun();
        if (++fruitless > kFruitlessRecoveries) {
            plugErrorSet("ALSA: the device fails again after every recovery (%s); it is "
                         "closed and opened again",
                         snd_strerror(static_cast<int>(written)));
            return 0;
        }
        int err = snd_pcm_recover(device->pcm, static_cast<int>(written), 1);
        if (err < 0) {
            plugErrorSet("ALSA: write failed: %s", snd_strerror(err));
            return 0;
        }
    }
    if (!recovered) {
        device->failingSince = 0.0;
        return 1;
    }
    double now = pacerNow();
    if (device->failingSince <= 0.0) device->failingSince = now;
    if (now - device->failingSince > kFailingSeconds) {
        plugErrorSet("ALSA: the device has failed in every buffer for %.1f s; it is closed and "
                     "opened again",
                     now - device->failingSince);
        return 0;
    }
    return 1;
}

int64_t alsaDelayFrames(void* handle) {
    // Before the device starts (it waits for a full buffer) its delay means nothing yet.
    snd_pcm_t* pcm = asDevice(handle)->pcm;
    if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) return -1;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0) return -1;
    return delay < 0 ? 0 : delay;
}

int64_t alsaQueuedFrames(void* handle) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(asDevice(handle)->pcm, &delay) < 0) return -1;
    return delay < 0 ? 0 : delay;
}
