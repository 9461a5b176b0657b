// Opens the engine on ALSA's "null" device (KLA_ALSA_DEVICE=null) twice over and checks, each
// time, how the plug-in's playback thread is scheduled, from the kernel's view of every thread
// of the process (/proc/self/task), and that the engine plays on. Exit status 0 when every
// check holds.
//
//   realtime_probe <plug-in folder/> none
//   realtime_probe <plug-in folder/> own <priority>
//   realtime_probe <plug-in folder/> rtkit <priority> <RLIMIT_RTTIME most, µs>
#include <dirent.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "sound/kla.h"
#include "tests/plugins/host_support.h"

namespace {

const char kPlaybackThreadName[] = "kla playback";

struct ThreadScheduling {
    char name[32];
    int policy;   // SCHED_OTHER, SCHED_RR, ...
    int priority; // real-time priority, 0 for the normal policies
    int nice;
};

const char* policyName(int policy) {
    switch (policy) {
    case SCHED_OTHER:
        return "SCHED_OTHER";
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_RR:
        return "SCHED_RR";
    case SCHED_BATCH:
        return "SCHED_BATCH";
    case SCHED_IDLE:
        return "SCHED_IDLE";
    default:
        return "?";
    }
}

// The thread's name and scheduling from /proc/self/task/<id>/stat: the name in parentheses
// (field 2), then nice (19), rt_priority (40) and policy (41).
bool readThread(const char* id, ThreadScheduling* thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", id);
    FILE* file = fopen(path, "r");
    if (!file) return false;
    char line[1024];
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) return false;
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (!open || !close || close < open) return false;
    snprintf(thread->name, sizeof thread->name, "%.*s", static_cast<int>(close - open - 1),
             open + 1);
    int field = 3;
    thread->policy = thread->priority = thread->nice = -1;
    for (char* token = strtok(close + 2, " "); token; token = strtok(nullptr, " "), ++field) {
        if (field == 19) thread->nice = atoi(token);
        if (field == 40) thread->priority = atoi(token);
        if (field == 41) thread->policy = atoi(token);
    }
    return thread->policy >= 0;
}

// Prints every thread and checks them: the playback thread has the policy and priority
// expected, every other thread the normal policy.
void checkThreads(bool realtime, int priority) {
    DIR* tasks = opendir("/proc/self/task");
    check(tasks != nullptr, "/proc/self/task can be read");
    if (!tasks) return;
    int playbackThreads = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        ThreadScheduling thread{};
        if (!readThread(entry->d_name, &thread)) continue;
        printf("thread %s \"%s\": %s, priority %d, nice %d\n", entry->d_name, thread.name,
               policyName(thread.policy), thread.priority, thread.nice);
        if (strcmp(thread.name, kPlaybackThreadName) == 0) {
            ++playbackThreads;
            if (realtime) {
                check(thread.policy == SCHED_RR, "the playback thread runs SCHED_RR");
                check(thread.priority == priority,
                      "the playback thread has the real-time priority expected");
            } else {
                check(thread.policy == SCHED_OTHER, "the playback thread runs SCHED_OTHER");
            }
        } else {
            check(thread.policy == SCHED_OTHER, "a thread other than playback runs SCHED_OTHER");
        }
    }
    closedir(tasks);
    check(playbackThreads == 1, "exactly one thread is named \"kla playback\"");
}

int32_t expectedAnswer(const char* kind) {
    if (strcmp(kind, "own") == 0) return KLA_REALTIME_OWN;
    if (strcmp(kind, "rtkit") == 0) return KLA_REALTIME_RTKIT;
    return KLA_REALTIME_NONE;
}

void checkOpening(const char* kind, int priority, long rttimeMost) {
    double begin = now();
    int32_t started = KLA_INIT(44100, 2, 3, 512, -1);
    // Shown, not checked: how long the request for real-time priority held up the start.
    printf("KLA_INIT took %.3f s\n", now() - begin);
    check(started == 1, "KLA_INIT opens and starts the device");
    if (started != 1) {
        fprintf(stderr, "KLA_INIT: \"%s\"\n", KLA_GET_PLUGERROR());
        return;
    }
    int32_t answer = KLA_GET_PLUGREALTIME();
    printf("plug=\"%s\" device=\"%s\" KLA_GET_PLUGREALTIME=%d\n", KLA_GET_PLUGNAME(),
           KLA_GET_PLUGDEVICE(), answer);
    check(answer == expectedAnswer(kind), "KLA_GET_PLUGREALTIME says what was expected");
    checkThreads(expectedAnswer(kind) != KLA_REALTIME_NONE, priority);
    if (rttimeMost > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        printf("RLIMIT_RTTIME soft=%lld hard=%lld\n", static_cast<long long>(limit.rlim_cur),
               static_cast<long long>(limit.rlim_max));
        check(limit.rlim_max != RLIM_INFINITY &&
                  limit.rlim_max <= static_cast<rlim_t>(rttimeMost) &&
                  limit.rlim_cur <= limit.rlim_max,
              "RLIMIT_RTTIME is no higher than the service allows");
    }
    // It plays on: the engine keeps mixing at the device's pace.
    double target = KLA_GET_PLAYTIME() + 0.5;
    double deadline = now() + 10.0;
    while (KLA_GET_PLAYTIME() < target && now() < deadline) sleepMs(5);
    check(KLA_GET_PLAYTIME() >= target, "the engine plays on");
    check(KLA_GET_PLUGRUNNING() == 1, "output runs");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[2], "none") != 0 && argc < 4) ||
        (strcmp(argv[2], "rtkit") == 0 && argc < 5)) {
        fprintf(stderr, "usage: realtime_probe <plug-in folder/> none|own <priority>|rtkit "
                        "<priority> <RLIMIT_RTTIME most>\n");
        return 2;
    }
    KLA_SET_PLUGPATH(argv[1]);
    int priority = argc > 3 ? atoi(argv[3]) : 0;
    long rttimeMost = argc > 4 ? atol(argv[4]) : 0;
    // Twice: the second playback thread asks again, with the limits the first request left.
    for (int opening = 1; opening <= 2; ++opening) {
        printf("opening %d\n", opening);
        checkOpening(argv[2], priority, rttimeMost);
    }
    check(KLA_GET_PLUGREALTIME() != KLA_REALTIME_UNKNOWN, "the shipped plug-in can tell");
    KLA_EXIT();
    check(KLA_GET_PLUGREALTIME() == KLA_REALTIME_NONE, "no device open: normal priority");
    printf("%s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
