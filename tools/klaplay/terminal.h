// The terminal while klaplay plays: keys without echo, Ctrl-C and friends as a stop request,
// and the terminal's settings restored on every way out.
#pragma once
#include <stdint.h>

enum KlaplayKey { klaplayKeyNone, klaplayKeyQuit, klaplayKeyNext, klaplayKeyPause };

// Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT as a stop request; when standard input is a
// terminal, switches it to single keys without echo (Ctrl-C still signals).
void klaplayTerminalStart();
// Restores the terminal's settings (safe to call more than once).
void klaplayTerminalRestore();
// The signal that asked to stop, 0 while none did.
int32_t klaplayStopSignal();
// Waits up to timeoutMs for a key (or a signal) and returns the key, if any.
KlaplayKey klaplayWaitKey(int32_t timeoutMs);
// 1 when standard output is a terminal (progress display instead of plain lines).
int32_t klaplayOutputIsTerminal();
// Terminal width in columns (80 when unknown).
int32_t klaplayTerminalColumns();
