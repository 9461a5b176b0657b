// Ogg files with a stream that is no sound before the sound's own, as muxers write them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// The first packet of a Skeleton track ("fishead", version 3.0) and of a Theora video
// ("\x80theora", an identification header of 320 x 240 at 25 frames a second).
std::vector<uint8_t> skeletonHead();
std::vector<uint8_t> theoraHead();

// Writes `out`: the one-stream Ogg file `in` with another stream put first, whose
// beginning-of-stream page holds `head` and stands before the file's first page, and whose
// empty end-of-stream page follows the file's first page (among the sound's header pages,
// where a muxer puts the other stream's header pages). False when `in` is no Ogg file.
bool putStreamFirst(const std::string& in, const std::string& out,
                    const std::vector<uint8_t>& head);
