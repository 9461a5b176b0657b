// Start-up decisions.
#include "game/startup_rules.h"

int32_t halfDesktopSide(int32_t desktopSide) {
    // Unsigned division rounds down, so 1921 gives 960.
    return static_cast<int32_t>(static_cast<uint32_t>(desktopSide) / 2u);
}

bool isQuitKey(const char* keyText, int32_t length) {
    // Empty key text never quits.
    return length > 0 && static_cast<unsigned char>(keyText[0]) == 27;
}
