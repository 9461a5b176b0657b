// Watches how long this process is kept from running: it asks to wake every 2 ms and records
// the longest wake-up that came later than asked. A busy machine that starves the sound server
// or the players for longer than their buffers leaves a gap in a recording; audio_real.sh runs
// this beside each recording and records again only when such a stall was seen.
//
//   stall_watch <file>
//
// Until SIGTERM or SIGINT, <file> holds the longest stall so far in milliseconds.
#include <signal.h>
#include <stdio.h>
#include <time.h>

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void writeLongest(const char* path, double milliseconds) {
    FILE* file = fopen(path, "w");
    if (!file) return;
    fprintf(file, "%.1f\n", milliseconds);
    fclose(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stall_watch <file>\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const double period = 0.002;
    double longest = 0.0;
    writeLongest(argv[1], 0.0);
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (!stopping) {
        due.tv_nsec += static_cast<long>(period * 1e9);
        if (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            due.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double late = seconds(now) - seconds(due);
        if (late * 1000.0 > longest) {
            longest = late * 1000.0;
            writeLongest(argv[1], longest);
        }
        // After a stall the schedule starts again from now, so one stall is counted once.
        if (late > period) due = now;
    }
    writeLongest(argv[1], longest);
    return 0;
}
