// Bit-reversal reordering followed by ten butterfly stages. The tables are built on first use
// and never change afterwards.
#include "sound/dsp/fft1024.h"

#include <math.h>
#include <pthread.h>
#include <stdint.h>

namespace {
enum { HALF = KLA_FFT_POINTS / 2 };

struct FftTables {
    int16_t swapFrom[KLA_FFT_POINTS];
    int16_t swapTo[KLA_FFT_POINTS];
    int32_t swapCount;
    // cos and sin of pi * j / 512 for j = 0 ... 511: the twiddles of the largest stage; a
    // stage of half-length h uses every (512 / h)-th entry.
    float cosine[HALF];
    float sine[HALF];
};

FftTables tables;
// pthread_once rather than std::call_once: the latter leaves a C++ symbol in the export table.
pthread_once_t tablesBuilt = PTHREAD_ONCE_INIT;

void buildTables() {
    tables.swapCount = 0;
    for (int32_t i = 0; i < KLA_FFT_POINTS; ++i) {
        int32_t reversed = 0;
        for (int32_t bit = 0; bit < 10; ++bit) reversed |= ((i >> bit) & 1) << (9 - bit);
        if (i < reversed) {
            tables.swapFrom[tables.swapCount] = static_cast<int16_t>(i);
            tables.swapTo[tables.swapCount] = static_cast<int16_t>(reversed);
            ++tables.swapCount;
        }
    }
    for (int32_t j = 0; j < HALF; ++j) {
        const double angle = M_PI * j / HALF;
        tables.cosine[j] = static_cast<float>(cos(angle));
        tables.sine[j] = static_cast<float>(sin(angle));
    }
}
} // namespace

void klaFft1024(float* data, int sign) {
    pthread_once(&tablesBuilt, buildTables);
    for (int32_t s = 0; s < tables.swapCount; ++s) {
        float* a = data + 2 * tables.swapFrom[s];
        float* b = data + 2 * tables.swapTo[s];
        const float re = a[0], im = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = re;
        b[1] = im;
    }
    const float direction = static_cast<float>(sign);
    for (int32_t half = 1; half < KLA_FFT_POINTS; half <<= 1) {
        const int32_t stride = HALF / half;
        for (int32_t j = 0; j < half; ++j) {
            const float ur = tables.cosine[j * stride];
            const float ui = direction * tables.sine[j * stride];
            for (int32_t i = j; i < KLA_FFT_POINTS; i += 2 * half) {
                float* p1 = data + 2 * i;
                float* p2 = data + 2 * (i + half);
                const float tr = p2[0] * ur - p2[1] * ui;
                const float ti = p2[0] * ui + p2[1] * ur;
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
        }
    }
}
