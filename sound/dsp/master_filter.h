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

// Computes the coefficients for the rate, stores the settings and clears both states. The
// enabled flag is left alone.
void klaDesignMasterFilter(KlaMasterFilter* filter, float centre, float gainDb, float octaves,
                           float rate);

// Filters nBytes / 2 samples with the left state.
void klaMasterFilterMono(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes);
// Filters nBytes / 4 frames: all left samples with the left state, then all right samples.
void klaMasterFilterStereo(void* dst, const void* src, KlaMasterFilter* filter, int32_t nBytes);
