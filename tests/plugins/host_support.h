// Small helpers shared by the plug-in test programs.
#pragma once

extern int failures; // checks that failed so far

double now(); // monotonic clock, seconds
void sleepMs(int ms);
void check(bool ok, const char* what); // reports and counts a failed check
