// Placeholder until the game timer lands.
#include "game/timer.h"

void TIMERFCN(int) {}
