// Placeholder until steering lands.
#include "game/input.h"

void MOUSE(int, int, int, int) {}
void MOUSEMOTION(int, int) {}
void MOTIONPASSIVE(int, int) {}
void ENTRY(int) {}
void TASTEN(unsigned char, int, int) {}
void PROCESSSPECIALKEYS(int, int, int) {}
void WINDOWRESHAPE(int, int) {}
