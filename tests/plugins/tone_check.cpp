// Checks a raw capture (signed 16-bit little-endian, interleaved) for one sine tone: its
// length, its frequency on every channel, its level, and that it has no drop-outs.
//
//   tone_check <capture.raw> <rate> <channels> <frequency Hz> <seconds>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

#include "tests/plugins/tone_analysis.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: tone_check <capture.raw> <rate> <channels> <Hz> <seconds>\n");
        return 2;
    }
    const int32_t rate = atoi(argv[2]);
    const int32_t channels = atoi(argv[3]);
    const double frequency = atof(argv[4]);
    const double seconds = atof(argv[5]);
    FILE* file = fopen(argv[1], "rb");
    if (!file || rate <= 0 || channels < 1) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<int16_t> samples;
    int16_t chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, sizeof chunk[0], 4096, file)) > 0) {
        samples.insert(samples.end(), chunk, chunk + got);
    }
    fclose(file);
    int failures = 0;
    for (int32_t c = 0; c < channels; c++) {
        ToneReport report =
            analyseTone(samples.data(), samples.size() / channels, channels, c, rate);
        printf("channel %d: tone %.3f s from %.3f s, %.2f Hz, rms %.0f, quiet %.3f s\n", c,
               report.seconds, report.startSeconds, report.frequency, report.rms,
               report.quietSeconds);
        const char* problem = toneProblem(report, frequency, seconds);
        if (problem) {
            printf("channel %d: FAILED: %s\n", c, problem);
            failures++;
        }
    }
    return failures ? 1 : 0;
}
