/*
 * Drives an OSS playback device through a file descriptor kept in a heap-allocated OssDevice
 * handle. ossOpen opens the path without blocking and refuses anything that is not a character
 * device, socket or FIFO. It then sets fragments, format, channels and rate in that order and
 * writes back into the record what the device accepted. ossWrite pushes one buffer, polling while
 * the device is full and giving up early when the stop flag is set. ossQueuedFrames derives the
 * fill level from the free space, and ossClose releases both the descriptor and the handle.
 */
#include "plugins/oss/oss_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/common/output_report.h"
#include "plugins/common/plug_error.h"
#include "plugins/common/retry_pause.h"
#include "plugins/oss/oss_devices.h"

namespace {

// Each poll waits at most 20 ms, so the stop flag is checked at least that often while the device
// is full.
const int kPollMilliseconds = 20;
const int32_t kMinFragmentFrames = 64;
const int32_t kMaxFragmentFrames = 65536;

struct OssDevice {
    int fd;
    int32_t frameSize;
};

OssDevice* asDevice(void* handle) {
    return static_cast<OssDevice*>(handle);
}

int openForPlayback(const char* path) {
    // O_NONBLOCK makes a busy device fail at once with EBUSY or EAGAIN, and makes writes return
    // instead of blocking.
    return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Audio goes only to a device, never into a plain file that happens to sit at that path.
int32_t isSoundDevice(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    return S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISFIFO(info.st_mode);
}

// Rounds down: 8192 gives 13, 6000 gives 12, and 0 or 1 give 0.
int32_t log2Floor(int32_t value) {
    int32_t bits = 0;
    while ((value >> (bits + 1)) > 0) bits++;
    return bits;
}

int32_t failOss(const char* what) {
    plugErrorSet("OSS: cannot %s on \"%s\": %s", what, ossDevicePath(), strerror(errno));
    return 0;
}

int32_t configure(OssDevice* device, PlugInRecord* record, int32_t* bufferFrames) {
    const int32_t frameSize = record->channels * 2;
    // Fragments are powers of two in bytes; ask for the requested buffer layout.
    int fragment = (record->buffers << 16) | log2Floor(record->frames * frameSize);
    ioctl(device->fd, SNDCTL_DSP_SETFRAGMENT, &fragment);
    int format = AFMT_S16_LE;
    if (ioctl(device->fd, SNDCTL_DSP_SETFMT, &format) < 0) return failOss("set the sample format");
    // The device may answer with another format instead of failing the ioctl.
    if (format != AFMT_S16_LE) {
        plugErrorSet("OSS: \"%s\" does not play 16-bit signed samples", ossDevicePath());
        return 0;
    }
    int channels = record->channels;
    if (ioctl(device->fd, SNDCTL_DSP_CHANNELS, &channels) < 0) return failOss("set the channels");
    if (channels < 1 || channels > 2) {
        plugErrorSet("OSS: \"%s\" plays %d channels, only 1 or 2 are supported", ossDevicePath(),
                     channels);
        return 0;
    }
    int rate = record->rate;
    if (ioctl(device->fd, SNDCTL_DSP_SPEED, &rate) < 0) return failOss("set the sample rate");
    if (rate <= 0) {
        plugErrorSet("OSS: \"%s\" reports an unusable sample rate", ossDevicePath());
        return 0;
    }
    // The record takes the device's answers, so a request for 44100 may come back as 48000.
    record->rate = rate;
    record->channels = channels;
    audio_buf_info space{};
    if (ioctl(device->fd, SNDCTL_DSP_GETOSPACE, &space) == 0 && space.fragsize > 0 &&
        space.fragstotal > 0) {
        int32_t frames = space.fragsize / (channels * 2);
        // The device's fragment layout is adopted only within these limits and with at least two
        // buffers; otherwise the requested layout stands. A 4096-byte stereo fragment gives 1024
        // frames.
        if (frames >= kMinFragmentFrames && frames <= kMaxFragmentFrames) {
            record->frames = frames;
            record->buffers = space.fragstotal < 2 ? 2 : space.fragstotal;
        }
    }
    device->frameSize = channels * 2;
    *bufferFrames = record->frames * record->buffers;
    return 1;
}

} // namespace

int32_t ossDevicePresent() {
    int fd = openForPlayback(ossDevicePath());
    // A busy device still counts as present, since it exists.
    if (fd < 0) return errno == EBUSY || errno == EAGAIN;
    int32_t usable = isSoundDevice(fd);
    close(fd);
    return usable;
}

void* ossOpen(PlugInRecord* record, int32_t* bufferFrames) {
    OssDevice* device = static_cast<OssDevice*>(calloc(1, sizeof(OssDevice)));
    if (!device) {
        plugErrorSet("OSS: out of memory");
        return nullptr;
    }
    device->fd = openForPlayback(ossDevicePath());
    if (device->fd < 0) {
        failOss("open the device");
        free(device);
        return nullptr;
    }
    if (!isSoundDevice(device->fd)) {
        plugErrorSet("OSS: \"%s\" is not a sound device", ossDevicePath());
        // From here on, failures go through ossClose, so the descriptor and the allocation are
        // freed together.
        ossClose(device);
        return nullptr;
    }
    if (!configure(device, record, bufferFrames)) {
        ossClose(device);
        return nullptr;
    }
    // Linux's OSS interface keeps no underrun count (the error report of later OSS versions
    // is missing from it).
    reportUnderrunsUnknown();
    return device;
}

void ossClose(void* handle) {
    OssDevice* device = asDevice(handle);
    close(device->fd);
    free(device);
}

int32_t ossWrite(void* handle, const uint8_t* data, int32_t bytes,
                 const std::atomic<int32_t>* stop) {
    OssDevice* device = asDevice(handle);
    RetryPause pause;
    retryPauseReset(&pause);
    // The stop flag is checked before each write; a stopped write returns 1 with the rest of the
    // buffer unwritten.
    while (bytes > 0 && !stop->load(std::memory_order_acquire)) {
        ssize_t written = write(device->fd, data, static_cast<size_t>(bytes));
        if (written > 0) {
            data += written;
            bytes -= static_cast<int32_t>(written);
            // Progress resets the pause, so only consecutive fruitless tries are spaced out.
            retryPauseReset(&pause);
            continue;
        }
        // A device that says it has room and then takes nothing is not asked again at once.
        retryPauseWait(&pause);
        // An interrupted write is simply tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return failOss("write");
        pollfd wait{device->fd, POLLOUT, 0};
        // A poll timeout or POLLOUT just loops back to write; only the error flags end the call.
        if (poll(&wait, 1, kPollMilliseconds) > 0 &&
            (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            plugErrorSet("OSS: \"%s\" has gone away", ossDevicePath());
            return 0;
        }
    }
    return 1;
}

int64_t ossQueuedFrames(void* handle) {
    OssDevice* device = asDevice(handle);
    // The free space says what is queued without waiting; the delay query may wait for the
    // device (with the server's OSS wrapper, for seconds).
    audio_buf_info space{};
    if (ioctl(device->fd, SNDCTL_DSP_GETOSPACE, &space) < 0 || space.fragsize <= 0) return -1;
    // Queued bytes are the whole buffer minus the free space: 4 fragments of 4096 with 6144 free
    // give 10240 bytes, or 2560 frames at frameSize 4. A negative result counts as 0, and a failed
    // query gives -1.
    int64_t queuedBytes = static_cast<int64_t>(space.fragsize) * space.fragstotal - space.bytes;
    return queuedBytes < 0 ? 0 : queuedBytes / device->frameSize;
}
