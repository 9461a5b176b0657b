#include "sound/loaders/mp3_encoder_tag.h"

#include <string.h>

namespace {

// How far past the ID3v2 tags the first frame is looked for.
const int64_t kSyncSearchBytes = 64 * 1024;
// Bytes of the encoder tag from its version string to its checksum, and the checksum's size.
const int32_t kTagChecksumAt = 34;
const int32_t kTagBytes = 36;

struct FrameHeader {
    int32_t bytes;
    int32_t sampleRate;
    int32_t samplesPerFrame;
    int32_t sideInfoAt; // offset of the side information in the frame
    int32_t sideInfoBytes;
};

// A Layer III frame header at `b`; 0 for anything else (other layers, free format, reserved
// values).
int32_t parseHeader(const uint8_t* b, FrameHeader* header) {
    static const int32_t kMpeg1Kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
    static const int32_t kMpeg2Kbps[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
    static const int32_t kMpeg1Rates[3] = {44100, 48000, 32000};
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    int32_t version = (b[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    int32_t layer = (b[1] >> 1) & 3;   // 1: Layer III
    int32_t bitrateIndex = b[2] >> 4;
    int32_t rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layer != 1 || rateIndex == 3) return 0;
    int32_t mpeg1 = version == 3;
    int32_t kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    if (kbps == 0) return 0;
    int32_t rate = kMpeg1Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    int32_t mono = (b[3] >> 6) == 3;
    header->sampleRate = rate;
    header->samplesPerFrame = mpeg1 ? 1152 : 576;
    header->bytes = (mpeg1 ? 144000 : 72000) * kbps / rate + ((b[2] >> 1) & 1);
    header->sideInfoAt = (b[1] & 1) ? 4 : 6; // a CRC follows the header when the bit is clear
    header->sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return 1;
}

uint32_t bigEndian32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// The checksum the encoder puts over its tag and everything before it in the frame.
uint16_t tagChecksum(const uint8_t* bytes, int64_t count) {
    uint16_t crc = 0;
    for (int64_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// The first frame: the first header that is followed by another header, or by the end of the
// data. A lone sync pattern in leftover bytes is passed over. -1 when there is none.
int64_t firstFrame(const uint8_t* data, int64_t size, int64_t from, FrameHeader* header) {
    int64_t last = from + kSyncSearchBytes < size - 4 ? from + kSyncSearchBytes : size - 4;
    for (int64_t at = from; at <= last; ++at) {
        if (data[at] != 0xFF || !parseHeader(data + at, header)) continue;
        int64_t next = at + header->bytes;
        FrameHeader following;
        if (next == size || (next + 4 <= size && parseHeader(data + next, &following))) return at;
    }
    return -1;
}

} // namespace

int64_t klaId3v2TagLength(const uint8_t* bytes, int64_t available) {
    if (available < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
    if ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return 0;
    int64_t body = (bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9];
    int64_t footer = (bytes[5] & 0x10) ? 10 : 0;
    return 10 + body + footer;
}

int32_t klaMp3FindEncoderTag(const uint8_t* data, int64_t size, KlaMp3EncoderTag* tag) {
    if (!data || size <= 0 || !tag) return 0;
    int64_t at = 0;
    while (at < size) {
        int64_t length = klaId3v2TagLength(data + at, size - at);
        if (length == 0) break;
        at += length;
    }
    FrameHeader header;
    at = at < size ? firstFrame(data, size, at, &header) : -1;
    if (at < 0 || at + header.bytes > size) return 0;
    const uint8_t* frame = data + at;

    int32_t pos = header.sideInfoAt + header.sideInfoBytes;
    if (pos + 8 > header.bytes) return 0;
    if (memcmp(frame + pos, "Xing", 4) != 0 && memcmp(frame + pos, "Info", 4) != 0) return 0;
    uint32_t flags = bigEndian32(frame + pos + 4);
    pos += 8;
    int32_t frameCount = 0;
    if (flags & 1) {
        if (pos + 4 > header.bytes) return 0;
        uint32_t frames = bigEndian32(frame + pos);
        frameCount = frames <= 0x7FFFFFFF ? static_cast<int32_t>(frames) : 0;
        pos += 4;
    }
    if (flags & 2) pos += 4;   // stream bytes
    if (flags & 4) pos += 100; // seek table
    if (flags & 8) pos += 4;   // quality
    if (pos + kTagBytes > header.bytes) return 0;
    const uint8_t* ext = frame + pos;
    uint16_t stored = static_cast<uint16_t>(ext[kTagChecksumAt] << 8 | ext[kTagChecksumAt + 1]);
    if (tagChecksum(frame, pos + kTagChecksumAt) != stored) return 0;

    tag->audioStart = at + header.bytes;
    tag->sampleRate = header.sampleRate;
    tag->samplesPerFrame = header.samplesPerFrame;
    tag->frameCount = frameCount;
    tag->encoderDelay = ext[21] << 4 | ext[22] >> 4;
    tag->endPadding = (ext[22] & 0x0F) << 8 | ext[23];
    return 1;
}
