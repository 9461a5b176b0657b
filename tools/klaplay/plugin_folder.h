// Where klaplay looks for the output plug-ins.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The plug-in folder, always with its trailing "/": `requested` (--plugins) if given; else
// the installed plug-in folder (relative to the executable, then the absolute one, as
// configured at build time); else "kla/plugins/" beside the loaded library; else the library's
// own folder (the build tree keeps its plug-ins there). 0 if the result does not fit.
int32_t klaplayPluginFolder(const char* requested, char* folder, size_t size);
