// The 25 ms game timer: pointer steering, window title, finale.
#pragma once

void TIMERFCN(int value);
