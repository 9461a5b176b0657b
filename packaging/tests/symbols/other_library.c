/* A library from somewhere else that has nothing to do with libkla. Its first release exports
 * only OTHER_RELEASE; its second also exports a function of its own named COPY, as libkla does.
 * A program linked against the first release and libkla runs later with the second one. */
#include <stdint.h>
#include <string.h>

int OTHER_RELEASE(void) {
#ifdef OTHER_HAS_COPY
    return 2;
#else
    return 1;
#endif
}

#ifdef OTHER_HAS_COPY
/* Not a copy at all: marks the destination, so a caller that reached it can tell. */
void COPY(void* dst, void* src, int32_t nBytes) {
    (void)src;
    memset(dst, 0xEE, (size_t)nBytes);
}
#endif
