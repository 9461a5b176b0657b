// Wiesenfund 3D: the egg hunt's entry point.
#include "game/intro_console.h"
#include "game/startup.h"
#include "runtime/console.h"

// The engine's rare messages and key waits go to the intro console too.
extern "C" const RtConsoleProvider* wfConsoleProvider(void) {
    static const RtConsoleProvider provider = {introConsoleWrite, introConsoleWaitKey,
                                               introConsoleTakeKey};
    return &provider;
}

int main(int argc, char** argv) {
    SPIELSTART(argc, argv);
}
