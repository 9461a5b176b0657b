// Giving sounds and waves back to the tables.
#pragma once
#include <stdint.h>

struct KlaSound;

// Stops the sound (klaTableLock held) (pause, then loop count 0, so that the mixer leaves it alone
// from here on) and frees its record and its channel buffer. Returns 0 when the channel buffer was
// not intact (it is then left in place).
int32_t klaReleaseSound(KlaSound* sound);

// KLA_EXIT: every sound is stopped and emptied with its channel buffer (the sound table keeps
// its size); every wave's samples are freed and the wave table is emptied.
void klaEmptyTables();
