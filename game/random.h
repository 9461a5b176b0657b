// The game's random generator: a Mersenne Twister, seeded once at start-up.
#pragma once
#include <stdint.h>

// Seeds the generator.
void seedRandom(uint32_t seed);
// The seed for this run: WIESENFUND_SEED (a decimal number) when set, so that a garden can be
// laid out again; otherwise taken from the clock.
uint32_t startSeed();
// Uniform double in [0, 1), with 53 random bits.
double rnd();
