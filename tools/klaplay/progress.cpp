/*
 * Turns playback state into text for the progress line: time strings, a dB level meter, and the
 * whole line that combines them and is cut to the terminal width.
 */
#include "progress.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

void klaplayFormatTime(double seconds, char* text, size_t size) {
    // The negated test also sends NaN to "?".
    if (!(seconds >= 0.0)) {
        snprintf(text, size, "?");
        return;
    }
    long tenths = static_cast<long>(seconds * 10.0);
    // Tenths are truncated, not rounded: 65.37 s gives 653 tenths, printed as "1:05.3".
    snprintf(text, size, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

void klaplayFormatMeter(int32_t peak, int32_t width, char* text, size_t size) {
    if (size == 0) return;
    // A peak of 16384 gives about -6.0 dB, which at width 20 fills (53.98 / 60 * 20 + 0.5) = 18
    // characters.
    double db = peak > 0 ? 20.0 * log10(peak / 32768.0) : -1000.0;
    int32_t filled = db <= -60.0 ? 0 : static_cast<int32_t>((db + 60.0) / 60.0 * width + 0.5);
    if (filled > width) filled = width;
    size_t at = 0;
    for (int32_t i = 0; i < width && at + 1 < size; ++i) text[at++] = i < filled ? '#' : '-';
    text[at] = 0;
    if (db <= -60.0)
        snprintf(text + at, size - at, "  -inf dB");
    else
        snprintf(text + at, size - at, " %5.1f dB", db);
}

void klaplayFormatProgress(const KlaplayProgress* p, int32_t columns, char* text, size_t size) {
    char elapsed[32], total[32], pass[32] = "", meter[128];
    klaplayFormatTime(p->elapsed, elapsed, sizeof elapsed);
    if (p->total > 0.0)
        klaplayFormatTime(p->total, total, sizeof total);
    else
        snprintf(total, sizeof total, "?");
    if (p->pass > 0 && p->passes != 1) {
        if (p->passes > 0)
            snprintf(pass, sizeof pass, "  %d/%d", p->pass, p->passes);
        else
            snprintf(pass, sizeof pass, "  %d/inf", p->pass);
    }
    char head[128];
    snprintf(head, sizeof head, "%s %s / %s%s%s  ", p->paused ? "||" : "> ", elapsed,
             p->estimated ? "~" : "", total, pass);
    // The meter takes what is left of the line, between 10 and 40 characters.
    int32_t width = columns - 1 - static_cast<int32_t>(strlen(head)) - 9;
    if (width > 40) width = 40;
    // A meter narrower than 10 is dropped entirely rather than drawn shorter.
    if (width < 10) width = 0;
    if (width > 0)
        klaplayFormatMeter(p->peak, width, meter, sizeof meter);
    else
        meter[0] = 0;
    snprintf(text, size, "%s%s", head, meter);
    // With columns of 1 or less, the line is left uncut.
    if (columns > 1 && strlen(text) > static_cast<size_t>(columns - 1)) text[columns - 1] = 0;
}
