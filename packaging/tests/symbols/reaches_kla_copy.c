/* Linked against the first release of the other library and libkla, in that order, so the
 * other library comes first when names are looked up. Run with its second release, which
 * exports a COPY of its own: the program's COPY must still be libkla's. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "sound/kla.h"

int OTHER_RELEASE(void);

int main(void) {
    unsigned char src[64];
    unsigned char dst[64];
    for (int i = 0; i < 64; ++i) src[i] = (unsigned char)(i + 1);
    memset(dst, 0, sizeof dst);

    COPY(dst, src, (int32_t)sizeof dst);
    if (memcmp(dst, src, sizeof dst) != 0) {
        fprintf(stderr, "FAIL: COPY reached the other library's COPY (release %d), not libkla's\n",
                OTHER_RELEASE());
        return 1;
    }
    printf("ok: COPY is libkla's while the other library's release %d is loaded first\n",
           OTHER_RELEASE());
    return 0;
}
