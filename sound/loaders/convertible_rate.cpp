/*
 * Rejects sample rates more than 256 times above or below the device rate, recording the load
 * error.
 */
#include "sound/loaders/convertible_rate.h"

#include "sound/loaders/load_error.h"

int32_t klaCheckConvertibleRate(int32_t rate, int32_t deviceRate) {
    // The products are computed in double, so rate * 256 cannot overflow int32.
    if (static_cast<double>(rate) * 256 < deviceRate ||
        static_cast<double>(deviceRate) * 256 < rate) {
        klaLoadErrorSet("the sample rate of %d Hz is too far from the device's %d Hz to convert",
                        rate, deviceRate);
        return 0;
    }
    return 1;
}
