// Start-up: from the intro console to the GLUT event loop.
#pragma once

// Runs the whole start-up and the game; never returns.
[[noreturn]] void SPIELSTART(int argc, char** argv);

// Start-up up to the start prompt: engine, sounds, game window and callbacks, textures, garden
// and the fixed OpenGL state. Returns with the game window's GL context current; a failure
// ends the process as SPIELSTART's would.
void SPIELVORBEREITUNG(int argc, char** argv);

// Loads the eleven textures from the current folder into the game state, in start-up order.
void loadGameTextures();

// The fixed OpenGL state every frame starts from.
void setFixedGlState();
