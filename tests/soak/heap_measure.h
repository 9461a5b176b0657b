// The heap figures the soak judges at its quiet points (soak.cpp explains the method): the heap
// in use as the allocator counts it, and the part of it the engine holds by design, counted the
// same way, so that the difference moves only when something else grows.
#pragma once

// Bytes of heap in use, as the allocator counts them: the sanitizer's statistics, or malloc's.
long long heapInUse();

// False in a plain build whose malloc keeps per-thread caches (their blocks count as in use);
// the heap is judged only with GLIBC_TUNABLES=glibc.malloc.tcache_count=0.
bool heapJudged();

// What the engine holds by design at a quiet point (no record in use, nothing retired): the
// chunks of both tables, the channel buffers its sound records keep for reuse, and the array
// that lists retired blocks. Each block counts what the allocator counts for a block of its
// size, which is more than the size: ThreadSanitizer rounds up to its size classes (a
// 4,608-byte channel buffer counts 5,120, a 30,720-byte sound table chunk 32,768) and malloc
// adds a header. Call it while no other thread allocates or frees.
long long engineHeldBytes();
