// Helpers for the kernel tests: buffers with guard bytes on both sides, and random samples.
#pragma once
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

// A byte buffer whose usable part starts at a chosen misalignment and is surrounded by guard
// bytes; comparing two whole buffers also proves that nothing was written outside.
struct GuardedBuffer {
    static constexpr int32_t guard = 96;
    std::vector<uint8_t> bytes;
    int32_t offset = 0;
    int32_t size = 0;

    explicit GuardedBuffer(int32_t size, int32_t misalignment, uint8_t fill = 0xA5)
        : bytes(static_cast<size_t>(size) + 2 * guard + 128, fill), size(size) {
        // Start from a 64-byte boundary so that the misalignment means what it says.
        uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data()) + guard;
        offset = static_cast<int32_t>(((64 - (base & 63)) & 63) + guard + misalignment % 64);
    }
    uint8_t* data() { return bytes.data() + offset; }
    // The usable bytes with the guards around them (copies of a buffer may sit elsewhere).
    std::vector<uint8_t> view() const {
        return std::vector<uint8_t>(bytes.begin() + offset - guard,
                                    bytes.begin() + offset + size + guard);
    }
};

inline int16_t randomSample(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0:
        return 32767;
    case 1:
        return -32768;
    case 2:
        return static_cast<int16_t>(static_cast<int32_t>(rng() % 65) - 32);
    default:
        return static_cast<int16_t>(rng());
    }
}

inline void fillSamples(std::mt19937& rng, uint8_t* p, int32_t nBytes) {
    for (int32_t i = 0; i + 1 < nBytes; i += 2) {
        int16_t v = randomSample(rng);
        memcpy(p + i, &v, 2);
    }
    if (nBytes & 1) p[nBytes - 1] = static_cast<uint8_t>(rng());
}

// Mostly short counts, around the vector widths, sometimes large.
inline int32_t randomByteCount(std::mt19937& rng) {
    switch (rng() % 6) {
    case 0:
        return static_cast<int32_t>(rng() % 20000);
    case 1:
        return static_cast<int32_t>(rng() % 4096);
    default:
        return static_cast<int32_t>(rng() % 300);
    }
}

// The first index at which two byte vectors differ, -1 when they are equal.
inline int64_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    return -1;
}
