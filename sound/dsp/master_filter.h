// The ten master peaking equalisers: the filter record, its design and the mono and stereo
// filter runs that the mixer reaches through the masterFilter role.
#pragma once
#include <stdint.h>

struct KlaBiquadState {
    float x1, x2; // last two inputs
    float y1, y2; // last two outputs
};

struct KlaMasterFilter {
    int32_t enabled; // 1 = the mixer runs this filter
    float centreFrequency;
    float rate; // device rate when the filter was set
    float octaves;
    float gainDb; // 0 makes the mixer skip the filter
    float amplitude;
    float a1, a2; // feedback, already negated and divided by a0
    float b0, b1, b2;
    KlaBiquadState left;
    KlaBiquadState right;
};

enum { KLA_MASTER_FILTER_COUNT = 10 };

// What a filter can be set to; settings outside are clamped (NaN: the lowest centre and
// bandwidth, and 0 dB). Centre frequencies are fractions of the rate.
#define KLA_FILTER_LOWEST_CENTRE (1.0f / 2000.0f)
#define KLA_FILTER_HIGHEST_CENTRE 0.45f
#define KLA_FILTER_MIN_OCTAVES 0.05f
#define KLA_FILTER_MAX_OCTAVES 4.0f
#define KLA_FILTER_MAX_GAIN_DB 24.0f

// Clamps the settings, computes the coefficients for the rate, stores the clamped settings
// and clears both states. The enabled flag is left alone. The result is always a stable
// filter; where the band would bring the poles too near the unit circle it is widened or
// narrowed just enough.
void klaDesignMasterFilter(KlaMasterFilter* filter, float centre, float gainDb, float octaves,
                           float rate);

// Filters nBytes / 2 samples with the left state.
void klaMasterFilterMono(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes);
// Filters nBytes / 4 frames: all left samples with the left state, then all right samples.
void klaMasterFilterStereo(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes);
