// Finds a sine tone in captured samples and measures it.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ToneReport {
    double startSeconds; // where the tone begins in the capture
    double seconds;      // from its first to its last loud block
    double frequency;    // from the upward zero crossings inside the tone
    double rms;          // level inside the tone
    double quietSeconds; // drop-outs inside the tone
};

// Looks at one channel of interleaved frames.
ToneReport analyseTone(const int16_t* samples, size_t frames, int32_t channels, int32_t channel,
                       int32_t rate);
// A description of what is wrong with the tone against the expected one, or nullptr.
const char* toneProblem(const ToneReport& report, double frequency, double seconds);
