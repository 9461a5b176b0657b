/*
 * Walks /proc/self/task and prints, for each thread of the process, its name, scheduling policy,
 * real-time priority and nice value as read from that thread's stat file. printThreadPriorities
 * lists the task folders and hands each to printTask, which parses one stat line and names its
 * numeric policy through policyName.
 */
#include "bench/latency/thread_report.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Maps the policy number from the stat line to its Linux name; 4 and any unlisted number print as
// "other".
const char* policyName(int policy) {
    switch (policy) {
    case 0:
        return "SCHED_OTHER";
    case 1:
        return "SCHED_FIFO";
    case 2:
        return "SCHED_RR";
    case 3:
        return "SCHED_BATCH";
    case 5:
        return "SCHED_IDLE";
    default:
        return "other";
    }
}

// Fields 19 (nice), 40 (rt_priority) and 41 (policy) of a task's stat line; the name in
// parentheses may hold spaces, so counting starts after its closing parenthesis.
void printTask(const char* who, const char* task) {
    char path[256];
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", task);
    FILE* file = fopen(path, "r");
    if (!file) return;
    char line[1024];
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) return;
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (!open || !close) return;
    *close = '\0';
    long nice = 0;
    long priority = 0;
    long policy = 0;
    // close + 2 skips the parenthesis and the space after it, so the first word is field 3.
    int field = 3;
    for (char* word = strtok(close + 2, " "); word; word = strtok(nullptr, " "), field++) {
        if (field == 19) nice = atol(word);
        if (field == 40) priority = atol(word);
        if (field == 41) policy = atol(word);
    }
    printf("%s thread %s \"%s\": %s priority %ld nice %ld\n", who, task, open + 1,
           policyName(static_cast<int>(policy)), priority, nice);
}

} // namespace

void printThreadPriorities(const char* who) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    // Skips "." and ".." (and any other dot name); every other entry is a thread id.
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') printTask(who, entry->d_name);
    }
    closedir(tasks);
}
