// The fatal-error report: names the failure on stderr and ends the process.
#pragma once

// Prints "Fatal error: <what>" to stderr and exits with status 1.
[[noreturn]] void rtFatal(const char* what);
