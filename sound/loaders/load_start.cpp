/*
 * Begins every load: the reason is cleared, the handle is preset to -1, and the engine is checked.
 */
#include "sound/loaders/load_start.h"

#include "sound/core/engine.h"
#include "sound/loaders/load_error.h"

PlugInRecord* klaLoadStart(int32_t* wave) {
    klaLoadErrorClear();
    if (!wave) {
        klaLoadErrorSet("no place for the wave handle (wave is null)");
        return nullptr;
    }
    *wave = -1;
    PlugInRecord* device = klaOpenRecord();
    // A missing device record is also reported as an engine that is not initialised.
    if (!klaIsInitialised() || !device) {
        klaLoadErrorSet("the engine is not initialised (KLA_INIT first)");
        return nullptr;
    }
    return device;
}
