/*
 * Probes the file first, turning a failure's errno into a message and klaplayOutcomeFailed; a
 * readable file goes to klaplayPlayStream with --stream, otherwise to klaplayPlayWave.
 */
#include "play_file.h"

#include "file_probe.h"
#include "play_parts.h"
#include "play_wait.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

KlaplayOutcome klaplayPlayFile(const char* path, const KlaplayOptions* o) {
    KlaplayProbe probe;
    if (!klaplayProbeFile(path, &probe)) {
        // Saved at once, before the message calls can change errno.
        int reason = errno;
        if (reason == ENOENT)
            klaplayFail(path, "Datei nicht gefunden", "file not found");
        else if (reason == EISDIR)
            klaplayFail(path, "ist ein Ordner", "is a folder");
        else if (reason == EINVAL)
            klaplayFail(path, "ist keine gewoehnliche Datei", "is not a regular file");
        else
            fprintf(stderr, "klaplay: %s: kann nicht gelesen werden / cannot be read (%s)\n", path,
                    strerror(reason));
        return klaplayOutcomeFailed;
    }
    if (o->stream) return klaplayPlayStream(path, &probe, o);
    return klaplayPlayWave(path, &probe, o);
}
