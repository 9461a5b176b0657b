// Start-up: from the intro console to the GLUT event loop.
#pragma once

// Runs the whole start-up and the game; never returns.
[[noreturn]] void SPIELSTART(int argc, char** argv);
