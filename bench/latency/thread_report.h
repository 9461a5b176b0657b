// The scheduling every thread of this process got, for the measurement's output.
#pragma once

// Prints one line per thread: its name, policy (SCHED_OTHER, SCHED_FIFO, SCHED_RR, ...), its
// real-time priority and nice value, read from /proc/self/task.
void printThreadPriorities(const char* who);
