// Placeholder until frame drawing lands.
#include "game/display.h"

void DISPLAY() {}
