/*
 * Builds Ogg files in which another logical stream comes before the sound. skeletonHead and
 * theoraHead assemble that stream's first packet field by field. putStreamFirst reads a one-stream
 * file, finds where its first page ends, and uses libogg to wrap the packet in a
 * beginning-of-stream page and an empty end-of-stream page under a new serial. The result is the
 * new page, the file's first page, the end-of-stream page, then the rest of the file.
 */
#include "tests/loaders/ogg_mux.h"

#include <ogg/ogg.h>
#include <string.h>

#include "tests/loaders/fixtures.h"

namespace {

// Least significant byte first, keeping the low `bytes` bytes: 1000 in 2 bytes gives E8 03.
void putLittle(std::vector<uint8_t>& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Most significant byte first: 320 in 3 bytes gives 00 01 40.
void putBig(std::vector<uint8_t>& to, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// libogg's page for one packet of the stream, flushed at once.
void appendPage(ogg_stream_state* stream, std::vector<uint8_t> packetBytes, bool first, bool last,
                std::vector<uint8_t>& to) {
    ogg_packet packet;
    memset(&packet, 0, sizeof packet);
    packet.packet = packetBytes.data();
    packet.bytes = static_cast<long>(packetBytes.size());
    packet.b_o_s = first;
    packet.e_o_s = last;
    packet.granulepos = 0;
    packet.packetno = first ? 0 : 1;
    ogg_stream_packetin(stream, &packet);
    ogg_page page;
    // Flushing puts the packet on a page of its own at once instead of waiting for more data.
    while (ogg_stream_flush(stream, &page) != 0) {
        to.insert(to.end(), page.header, page.header + page.header_len);
        to.insert(to.end(), page.body, page.body + page.body_len);
    }
}

} // namespace

std::vector<uint8_t> skeletonHead() {
    std::vector<uint8_t> head = {'f', 'i', 's', 'h', 'e', 'a', 'd', 0};
    putLittle(head, 3, 2); // version 3.0
    putLittle(head, 0, 2);
    putLittle(head, 0, 8); // presentation time 0 / 1000
    putLittle(head, 1000, 8);
    putLittle(head, 0, 8); // base time 0 / 1000
    putLittle(head, 1000, 8);
    head.resize(head.size() + 20, 0); // no UTC time
    return head;
}

std::vector<uint8_t> theoraHead() {
    std::vector<uint8_t> head = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};
    putBig(head, 320 / 16, 2); // frame size in macroblocks
    putBig(head, 240 / 16, 2);
    putBig(head, 320, 3); // picture size and offset
    putBig(head, 240, 3);
    putBig(head, 0, 2);
    putBig(head, 25, 4); // frame rate 25 / 1
    putBig(head, 1, 4);
    putBig(head, 1, 3); // aspect 1:1
    putBig(head, 1, 3);
    head.push_back(0);                        // colour space unspecified
    putBig(head, 0, 3);                       // bit rate
    putBig(head, (48u << 10) | (6u << 5), 2); // quality, keyframe shift, pixel format 4:2:0
    return head;
}

bool putStreamFirst(const std::string& in, const std::string& out,
                    const std::vector<uint8_t>& head) {
    std::vector<uint8_t> file = readBytes(in);
    if (file.size() < 27 || memcmp(file.data(), "OggS", 4) != 0) return false;
    // Byte 26 is the segment count. The lacing table follows the 27-byte header and its entries
    // sum to the body length, so a page with one 30-byte segment ends at 27 + 1 + 30 = 58.
    size_t firstPage = 27 + file[26];
    if (firstPage > file.size()) return false;
    for (size_t i = 0; i < file[26]; ++i) firstPage += file[27 + i];
    if (firstPage > file.size()) return false;
    uint32_t serial =
        file[14] | file[15] << 8 | file[16] << 16 | static_cast<uint32_t>(file[17]) << 24;

    ogg_stream_state stream;
    // A serial one above the sound's keeps the two streams apart.
    ogg_stream_init(&stream, static_cast<int>(serial + 1));
    std::vector<uint8_t> muxed, ending;
    appendPage(&stream, head, true, false, muxed);
    appendPage(&stream, {}, false, true, ending);
    ogg_stream_clear(&stream);
    muxed.insert(muxed.end(), file.begin(), file.begin() + static_cast<long>(firstPage));
    muxed.insert(muxed.end(), ending.begin(), ending.end());
    muxed.insert(muxed.end(), file.begin() + static_cast<long>(firstPage), file.end());
    writeBytes(out, muxed);
    return true;
}
