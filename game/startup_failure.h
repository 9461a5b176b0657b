// How start-up gives up: a message, the key prompt, a beep, a key, exit status 1.
#pragma once

// Prints `message` and, when not null, `detail`, each with a line end, then the prompt; beeps,
// waits for a key, empties the key buffer and ends the process with status 1. The message and
// the detail also go to standard error, before the console shows them.
[[noreturn]] void stopStartup(const char* message, const char* detail);
