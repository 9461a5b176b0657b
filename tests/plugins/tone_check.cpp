// Checks a raw capture (signed 16-bit little-endian, interleaved) for one sine tone: its
// length, its frequency on every channel, its level, and that it has no drop-outs. With
// "resumes", the tone must instead begin within the given seconds of the capture's start and
// last to its end (a tone that comes back after the sound server was restarted).
// Exit status: 0 when it holds, 1 when the tone is there but flawed, 3 when it is missing or,
// with "resumes", came back too late.
//
//   tone_check <capture.raw> <rate> <channels> <frequency Hz> <seconds>
//   tone_check <capture.raw> <rate> <channels> <frequency Hz> resumes <within seconds>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "tests/plugins/tone_analysis.h"

int main(int argc, char** argv) {
    const bool resumes = argc == 7 && strcmp(argv[5], "resumes") == 0;
    if (argc != 6 && !resumes) {
        fprintf(stderr, "usage: tone_check <capture.raw> <rate> <channels> <Hz> <seconds> | "
                        "resumes <within seconds>\n");
        return 2;
    }
    const int32_t rate = atoi(argv[2]);
    const int32_t channels = atoi(argv[3]);
    const double frequency = atof(argv[4]);
    const double seconds = resumes ? 0.0 : atof(argv[5]);
    const double within = resumes ? atof(argv[6]) : 0.0;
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
    int missing = 0;
    for (int32_t c = 0; c < channels; c++) {
        ToneReport report =
            analyseTone(samples.data(), samples.size() / channels, channels, c, rate);
        printf("channel %d: tone %.3f s from %.3f s, %.2f Hz, rms %.0f, quiet %.3f s\n", c,
               report.seconds, report.startSeconds, report.frequency, report.rms,
               report.quietSeconds);
        const double captured = static_cast<double>(samples.size() / channels) / rate;
        // From its start to the end of the capture, give or take one analysis block.
        const char* problem = resumes
                                  ? toneProblem(report, frequency, captured - report.startSeconds)
                                  : toneProblem(report, frequency, seconds);
        if (resumes && report.seconds > 0.0) {
            printf("channel %d: back %.3f s after the capture began\n", c, report.startSeconds);
            if (report.startSeconds > within) problem = "the tone came back too late";
        }
        if (report.seconds <= 0.0 || (resumes && report.startSeconds > within)) missing++;
        if (problem) {
            printf("channel %d: FAILED: %s\n", c, problem);
            failures++;
        }
    }
    if (missing) return 3;
    return failures ? 1 : 0;
}
