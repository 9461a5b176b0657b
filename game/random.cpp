// Mersenne Twister with the usual 53-bit conversion to [0, 1).
#include "game/random.h"

#include <errno.h>
#include <random>
#include <stdlib.h>
#include <sys/time.h>

namespace {

std::mt19937 generator(5489u);

} // namespace

void seedRandom(uint32_t seed) {
    generator.seed(seed);
}

uint32_t startSeed() {
    const char* fixed = getenv("WIESENFUND_SEED");
    if (fixed && fixed[0] >= '0' && fixed[0] <= '9') {
        char* end = nullptr;
        errno = 0;
        unsigned long long value = strtoull(fixed, &end, 10);
        if (errno == 0 && end && *end == 0 && value <= 0xFFFFFFFFull) {
            return static_cast<uint32_t>(value);
        }
    }
    timeval now = {};
    gettimeofday(&now, nullptr);
    return static_cast<uint32_t>(now.tv_sec) * 1000003u + static_cast<uint32_t>(now.tv_usec);
}

double rnd() {
    uint32_t high = generator() >> 5; // 27 bits
    uint32_t low = generator() >> 6;  // 26 bits
    return (high * 67108864.0 + low) / 9007199254740992.0;
}
