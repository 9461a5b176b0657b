/*
 * Reads this process's thread count from the "Threads:" line of /proc/self/status and counts its
 * open descriptors as the entries of /proc/self/fd. Either function returns -1 when its /proc
 * source cannot be opened.
 */
#include "tests/plugins/thread_count.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

int32_t countThreads() {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    int32_t threads = -1;
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, "Threads:", 8) == 0) {
            // threads stays -1 when no "Threads:" line is found or sscanf reads no number.
            sscanf(line + 8, "%d", &threads);
            break;
        }
    }
    fclose(status);
    return threads;
}

int32_t countDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    int32_t entries = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') entries++;
    }
    closedir(folder);
    // Not counting the descriptor of the listing itself.
    return entries - 1;
}
