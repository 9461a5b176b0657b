// Start-up: from the intro console to the GLUT event loop.
#pragma once

// Runs the whole start-up and the game; never returns.
[[noreturn]] void SPIELSTART(int argc, char** argv);

// Loads the eleven textures from the current folder into the game state, in start-up order.
void loadGameTextures();

// The fixed OpenGL state every frame starts from.
void setFixedGlState();
