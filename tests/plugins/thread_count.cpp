#include "tests/plugins/thread_count.h"

#include <stdio.h>
#include <string.h>

int32_t countThreads() {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    int32_t threads = -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "Threads:", 8) == 0) {
            sscanf(line + 8, "%d", &threads);
            break;
        }
    }
    fclose(status);
    return threads;
}
