// Wiesenfund 3D: the egg hunt's entry point.
#include "game/engine_console.h"
#include "game/startup.h"

// The engine's rare messages and key waits go to the intro console too.
const RtConsoleProvider* wfConsoleProvider(void) {
    return engineConsoleProvider();
}

int main(int argc, char** argv) {
    SPIELSTART(argc, argv);
}
