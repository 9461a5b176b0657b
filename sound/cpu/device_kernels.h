// The device kernel set: one kernel per role, chosen by KLA_INIT for the output device's
// channel count. The mixer, the loaders and the stream call the roles, never a variant.
#pragma once
#include <stdint.h>

#include "sound/cpu/resampler.h"

struct KlaMasterFilter; // sound/dsp

struct KlaDeviceKernelSet {
    void (*mix)(void* dst, void* srcA, void* srcB, int32_t nBytes);
    void (*applyVolume)(void* dst, void* src, float gain, int32_t nBytes);
    // Empty on a mono device.
    void (*applyPan)(void* dst, const void* src, float leftGain, float rightGain, int32_t nBytes);
    // Both channels by gains of their own in one pass; empty on a mono device.
    void (*applyStereoGains)(void* dst, const void* src, float leftGain, float rightGain,
                             int32_t nBytes);
    void (*play)(void* dst, void* start, void** position, void* end, int32_t* loops,
                 int32_t nBytes);
    void (*skip)(void* start, void** position, void* end, int32_t* loops, int32_t nBytes);
    void (*playAtSpeed)(void* dst, void* start, void** position, void* end, int32_t* loops,
                        float speed, int32_t nBytes);
    void (*skipAtSpeed)(void* start, void** position, void* end, int32_t* loops, float speed,
                        int32_t nBytes);
    void (*playBackward)(void* dst, void* start, void** position, void* end, int32_t* loops,
                         float speed, int32_t nBytes);
    void (*skipBackward)(void* start, void** position, void* end, int32_t* loops, float speed,
                         int32_t nBytes);
    // Interpolating play at a speed other than ±1 (resampler.h); dst null only advances.
    void (*resample)(int32_t mode, void* dst, void* start, void** position, void* end,
                     int32_t* loops, KlaResampleCursor* cursor, float speed, int32_t nBytes);
    void (*resampleFrame)(void* start, void** position, void* end, void* src, float speed,
                          int32_t nBytes);
    void (*convertStereoFrame)(void* dst, const int32_t* left, const int32_t* right,
                               int32_t nSamples);
    void (*convertMonoFrame)(void* dst, const int32_t* mono, int32_t nSamples);
    // Filled by the dsp module (klaInstallDspRoles).
    void (*pitchShift)(void* dst, const void* src, float pitch, int32_t frames);
    void (*masterFilter)(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes);
};

// Valid from a successful KLA_INIT on; written only before the plug-in starts.
extern KlaDeviceKernelSet klaDeviceKernels;

// Fills every role but pitchShift and masterFilter: the mono column for 1 channel, else stereo.
void klaInstallDeviceKernels(int32_t channels);
