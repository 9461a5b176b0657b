/*
 * Checks and completes the format fields of a PlugInRecord in the order the plug-ins use them.
 * recordSanitiseRequest runs before any device sees the request, recordFinishFormat runs after the
 * device has settled channels and frames, and recordSetNames fills in the names. Only 16-bit
 * samples get through.
 */
#include "plugins/common/record_format.h"

#include <stdio.h>

#include "plugins/common/plug_error.h"

namespace {

const int32_t kDefaultRate = 44100;
const int32_t kMinRate = 4000;
const int32_t kMaxRate = 192000;
const int32_t kMinFrames = 64;
const int32_t kMaxFrames = 65536;
const int32_t kDefaultFrames = 2048;
const int32_t kMinBuffers = 2;
const int32_t kMaxBuffers = 32;

int32_t clampInt(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

} // namespace

int32_t recordSanitiseRequest(PlugInRecord* record) {
    if (record->bits != 16) {
        plugErrorSet("only 16-bit samples are supported, %d bits were asked for", record->bits);
        return 0;
    }
    // A rate of zero or less takes the default before the clamp, so 0 becomes 44100, 300000
    // becomes 192000 and 1000 becomes 4000.
    if (record->rate <= 0) record->rate = kDefaultRate;
    record->rate = clampInt(record->rate, kMinRate, kMaxRate);
    // Channels are forced to mono or stereo: 6 becomes 2 and 0 becomes 1.
    record->channels = clampInt(record->channels, 1, 2);
    if (record->frames <= 0) record->frames = kDefaultFrames;
    record->frames = clampInt(record->frames, kMinFrames, kMaxFrames);
    // Buffers have no default, so 0 simply becomes kMinBuffers, 2.
    record->buffers = clampInt(record->buffers, kMinBuffers, kMaxBuffers);
    return 1;
}

void recordFinishFormat(PlugInRecord* record) {
    // Each 16-bit sample takes two bytes, so 2048 stereo frames give a frameSize of 4 and a
    // bufferSize of 8192.
    record->frameSize = record->channels * 2;
    record->bufferSize = record->frames * record->frameSize;
    record->isSigned = 1;
}

void recordSetNames(PlugInRecord* record, const char* plugName, const char* deviceName) {
    // The "%s" format cuts each name to the field and zero-terminates it, and never reads the name
    // as a format.
    snprintf(record->plugName, sizeof record->plugName, "%s", plugName);
    snprintf(record->deviceName, sizeof record->deviceName, "%s", deviceName);
}
