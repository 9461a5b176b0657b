/*
 * Opens the engine on the test plug-in in pump mode and creates a five-second stereo wave filled
 * with a sine. It then copies the open plug-in record and points its buffer at a vector the caller
 * owns, so the mixer fills that vector. setTenMasterFilters spreads the ten equalisers over bands
 * from 31 Hz to 16 kHz with alternating gains.
 */
#include "bench/dsp/pumped_engine.h"

#include <math.h>
#include <stdlib.h>

#include "sound/core/engine.h"
#include "sound/kla.h"

bool openPumpedEngine(PumpedEngine* engine) {
    setenv("KLA_TESTPLUG_MODE", "pump", 1);
    KLA_SET_PLUGPATH(WF_TESTPLUG_DIR "/");
    if (KLA_INIT(kPumpedRate, 2, 3, kPumpedFrames, -1) != 1) return false;
    void* data = nullptr;
    if (!KLA_CREATE_WAVE(kPumpedRate * 5, &engine->wave, &data)) return false;
    int16_t* s = static_cast<int16_t*>(data);
    // Five seconds of stereo at 44,100 Hz is 220,500 frames, or 441,000 samples.
    for (int32_t i = 0; i < kPumpedRate * 5 * 2; ++i)
        s[i] = static_cast<int16_t>(8000.0 * sin(i * 0.0123));
    engine->record = *klaOpenRecord();
    // kPumpedBytes / 2 is 4096 int16 samples, which is 2048 stereo frames.
    engine->output.assign(kPumpedBytes / 2, 0);
    engine->record.buffer = engine->output.data();
    return true;
}

void setTenMasterFilters(int32_t enabled) {
    const float centres[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int32_t i = 0; i < 10; ++i)
        KLA_SET_MASTERFILTER(i, centres[i], (i % 2 ? 4.0f : -3.0f), 1.0f, enabled);
}
