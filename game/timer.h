// The 25 ms game timer: pointer steering, window title, finale.
#pragma once
#include <stdint.h>

void TIMERFCN(int value);

// The hunt's title: the eggs found, then the eggs left.
void formatHuntTitle(char* text, int32_t size);
