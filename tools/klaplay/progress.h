// The one-line progress display: elapsed and total time, pass, and a level meter.
#pragma once
#include <stddef.h>
#include <stdint.h>

// "1:05.3" (minutes, seconds and tenths); "?" for a negative time.
void klaplayFormatTime(double seconds, char* text, size_t size);

// A level meter of `width` characters for a peak of 0 ... 32768: "#" per step of the range
// -60 dB ... 0 dB, the rest filled with "-"; then the level in dB.
void klaplayFormatMeter(int32_t peak, int32_t width, char* text, size_t size);

struct KlaplayProgress {
    double elapsed;    // seconds
    double total;      // seconds, 0 = unknown
    int32_t estimated; // total is an estimate
    int32_t pass;      // 1-based; 0 = do not show
    int32_t passes;    // 0 = forever
    int32_t paused;
    int32_t peak; // 0 ... 32768
};

// The whole line, at most `columns` - 1 characters, without a line end.
void klaplayFormatProgress(const KlaplayProgress* progress, int32_t columns, char* text,
                           size_t size);
