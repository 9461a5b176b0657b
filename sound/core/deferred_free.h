// Freeing blocks the mixer may still be reading: a block taken out of the tables is retired
// and freed only once no fillBuffer call that could have seen it is still running. Nobody
// waits: the API frees what has become safe on its next call (or at KLA_EXIT).
#pragma once
#include <stdint.h>

// Brackets every fillBuffer call (one mixing thread at a time).
void klaMixerEnter();
void klaMixerLeave();

// Hands over a malloc'ed block that was already unlinked from every table field the mixer
// reads. Frees it now when that is safe, else later. Null is ignored.
void klaRetire(void* block);
// Frees every retired block that has become safe.
void klaReclaimRetired();
// Number of blocks still waiting (for tests).
int32_t klaRetiredCount();
// Bytes of the array that lists the waiting blocks (for tests). It keeps the largest size it
// once needed: a mixer held up inside one call lets the list grow as far as the API retires.
int32_t klaRetiredListBytes();
