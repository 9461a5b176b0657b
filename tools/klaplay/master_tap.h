// klaplay's master callback: the pitch shift (when asked for) and the level meter, both on the
// finished output buffer on the playback thread.
#pragma once
#include <stdint.h>

// Installs the callback; pitch 1 leaves the samples alone. 1 on success.
int32_t klaplayTapInstall(float pitch);
// The highest sample magnitude (0 ... 32768) since the last call, and resets it.
int32_t klaplayTapTakePeak();
