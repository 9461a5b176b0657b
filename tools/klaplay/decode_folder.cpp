/*
 * Keeps one private temporary folder in static state: create makes it with mkdtemp under TMPDIR,
 * else under /tmp, and fixes decode.wav inside it as the file name handed out until remove deletes
 * the file and then the folder.
 */
#include "decode_folder.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
char folder[PATH_MAX];
char fileName[PATH_MAX + 16];
bool created = false;
bool createIn(const char* base) {
    int n = snprintf(folder, sizeof folder, "%s/klaplay-XXXXXX", base);
    // A path cut short by snprintf would leave mkdtemp the wrong name, so truncation counts as
    // failure.
    return n > 0 && static_cast<size_t>(n) < sizeof folder && mkdtemp(folder);
}

} // namespace

int32_t klaplayDecodeFolderCreate() {
    const char* base = getenv("TMPDIR");
    if (!(base && base[0] && createIn(base)) && !createIn("/tmp")) return 0;
    snprintf(fileName, sizeof fileName, "%s/decode.wav", folder);
    created = true;
    return 1;
}

const char* klaplayDecodeFileName() {
    return created ? fileName : nullptr;
}

void klaplayDecodeFolderRemove() {
    if (!created) return;
    unlink(fileName);
    rmdir(folder);
    created = false;
}
