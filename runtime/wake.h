// Waiting on a word that another thread changes, with a time limit: the waiter sleeps in the
// kernel instead of polling, and the thread that changes the word wakes it at once.
#pragma once
#include <atomic>
#include <stdint.h>

// Sleeps while *word holds `value`, at most ms milliseconds (0 or less returns at once). It may
// also return early for no reason, so callers look at what they wait for again.
void rtWaitWhileEqual(std::atomic<int32_t>* word, int32_t value, int32_t ms);
// Wakes every thread waiting on word; call it after changing the word.
void rtWakeWaiters(std::atomic<int32_t>* word);
