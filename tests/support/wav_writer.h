// Writing a plain 16-bit PCM WAV file, for tests and measurements that play a file they made.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writes `samples` (interleaved, `channels` to a frame) as a 16-bit PCM WAV at `rate` Hz to
// path. False when the file cannot be opened or written.
bool writeWav16(const std::string& path, int32_t channels, int32_t rate,
                const std::vector<int16_t>& samples);
