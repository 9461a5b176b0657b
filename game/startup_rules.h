// Start-up decisions, kept apart from the window and the engine so that they can be tested.
#pragma once
#include <stdint.h>

// The game window's side for a desktop side: half of it, rounded down.
int32_t halfDesktopSide(int32_t desktopSide);
// Whether the key text taken at the start prompt quits: its first character is ESC (27).
bool isQuitKey(const char* keyText, int32_t length);
