// The launcher's sound device options, taken out of the command line before GLUT sees it.
#pragma once

// Handles --list-devices (prints the engine's output devices and ends the program) and
// --device NAME (chooses that device for KLA_INIT; a name the engine refuses ends the program
// with the reason). Removes both from argv and lowers *argc. Needs the plug-in path set.
void takeSoundDeviceOptions(int* argc, char** argv);
