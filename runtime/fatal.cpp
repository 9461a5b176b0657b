/*
 * Flushes stdout, reports the failure on stderr, then exits with status 1.
 */
#include "runtime/fatal.h"

#include <stdio.h>
#include <stdlib.h>

void rtFatal(const char* what) {
    fflush(stdout);
    fprintf(stderr, "Fatal error: %s\n", what && what[0] ? what : "unknown failure");
    fflush(stderr);
    exit(1);
}
