/*
 * Decides a sound file's format from its leading bytes through fixed magic tags. It checks
 * RIFF/RF64/Wave64 WAV, AIFF and FLAC first, then walks Ogg beginning-of-stream pages, then reads
 * ID3v2 tags, and finally checks for two consecutive MPEG audio frame headers. The helpers read
 * raw fields as little-endian: the WAV format code, channels and bits, and the Ogg page serial.
 * The Ogg walk is shared by sniffing and by klaOggSoundSerial, so both agree on which stream
 * counts as the sound.
 */
#include "sound/loaders/file_kind.h"

#include <string.h>

namespace {

const uint8_t kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kWave64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The bounds are checked before memcmp, and && stops early, so a tag that would run past `size`
// never reads beyond the data.
int32_t hasAt(const uint8_t* data, int64_t size, int64_t offset, const void* tag, int64_t length) {
    return offset >= 0 && offset + length <= size && memcmp(data + offset, tag, length) == 0;
}

// Length of the MPEG audio frame whose header is at `p`, or 0 when it is no valid header.
int32_t mpegFrameLength(const uint8_t* p) {
    // Only p[0] to p[2] are read, so callers must supply at least 3 bytes. Reserved values are
    // refused: version 1, layer 0, the free and bad bitrate indices 0 and 15, and rate index 3.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    int32_t version = (p[1] >> 3) & 3; // 0 = 2.5, 2 = 2, 3 = 1
    int32_t layer = (p[1] >> 1) & 3;   // 1 = III, 2 = II, 3 = I
    int32_t bitrateIndex = p[2] >> 4;
    int32_t rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int32_t kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int32_t kRates[3] = {44100, 48000, 32000};
    int32_t mpeg1 = version == 3;
    int32_t layerIndex = 3 - layer; // 0 = I, 1 = II, 2 = III
    // Example: an MPEG-1 Layer III header with bitrate index 9 (128) and rate index 0 (44100),
    // unpadded, gives 144 * 128000 / 44100 = 417 bytes. MPEG-2 halves the rate and MPEG 2.5
    // quarters it.
    int32_t bitrate = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
    int32_t rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int32_t padding = (p[2] >> 1) & 1;
    if (layerIndex == 0) return (12 * bitrate / rate + padding) * 4;
    int32_t perFrame = (layerIndex == 2 && !mpeg1) ? 72 : 144;
    return perFrame * bitrate / rate + padding;
}

// Two MPEG audio frame headers in a row, the first within the first KLA_SNIFF_BYTES.
int32_t looksLikeMpegAudio(const uint8_t* data, int64_t size) {
    int64_t end = size < KLA_SNIFF_BYTES ? size : KLA_SNIFF_BYTES;
    // Each candidate offset needs 4 bytes. A hit needs a second valid header exactly one frame
    // length later, inside the data, which keeps stray 0xFF bytes from counting.
    for (int64_t at = 0; at + 4 <= end; ++at) {
        int32_t length = mpegFrameLength(data + at);
        if (length <= 0) continue;
        if (at + length + 4 > size) {
            // A whole file that is exactly one frame long, starting at offset 0, has no second
            // header to check and is accepted.
            if (at == 0 && length <= size) return 1; // a file of one frame
            continue;
        }
        if (mpegFrameLength(data + at + length) > 0) return 1;
    }
    return 0;
}

// The kind of the Ogg file's first Vorbis or Opus stream, and that stream's serial number.
// An Ogg file starts with the beginning-of-stream pages of all its streams (a Skeleton track or
// a video may come before the sound); each one's only packet names its codec.
int32_t oggSoundStream(const uint8_t* data, int64_t size, uint32_t* serial) {
    int64_t page = 0;
    // Only beginning-of-stream pages (flag 0x02 in byte 5) are walked, and the walk stops at the
    // first page that is not one. Each page's packet starts after its 27-byte header and its
    // segment table.
    while (hasAt(data, size, page, "OggS", 4) && page + 27 <= size && (data[page + 5] & 0x02)) {
        int64_t segments = data[page + 26];
        if (page + 27 + segments > size) break;
        int64_t packet = page + 27 + segments;
        *serial = klaOggPageSerial(data + page);
        if (hasAt(data, size, packet, "\x01vorbis", 7)) return KLA_KIND_OGG_VORBIS;
        if (hasAt(data, size, packet, "OpusHead", 8)) return KLA_KIND_OGG_OPUS;
        // Adding up the segment table's lacing values skips the page body, which gives the next
        // page's offset. *serial keeps the last page examined even when OGG_OTHER is returned.
        for (int64_t i = 0; i < segments; ++i) packet += data[page + 27 + i];
        page = packet;
    }
    return KLA_KIND_OGG_OTHER;
}

} // namespace

int32_t klaSniffFileKind(const uint8_t* head, int64_t size) {
    if (!head || size < 4) return KLA_KIND_UNKNOWN;
    // All of RIFF, RF64 and FORM have their form type at offset 8, after a 4-byte tag and a 4-byte
    // size.
    if (hasAt(head, size, 0, "RIFF", 4) && hasAt(head, size, 8, "WAVE", 4)) return KLA_KIND_WAV;
    if (hasAt(head, size, 0, "RF64", 4) && hasAt(head, size, 8, "WAVE", 4)) return KLA_KIND_RF64;
    if (hasAt(head, size, 0, kWave64Riff, 16) && hasAt(head, size, 24, kWave64Wave, 16))
        return KLA_KIND_WAVE64;
    if (hasAt(head, size, 0, "FORM", 4) &&
        (hasAt(head, size, 8, "AIFF", 4) || hasAt(head, size, 8, "AIFC", 4)))
        return KLA_KIND_AIFF;
    if (hasAt(head, size, 0, "fLaC", 4)) return KLA_KIND_FLAC;
    if (hasAt(head, size, 0, "OggS", 4)) {
        uint32_t serial = 0;
        return oggSoundStream(head, size, &serial);
    }
    if (hasAt(head, size, 0, "ID3", 3) && size >= 10) {
        // A tag before FLAC is allowed by some taggers; anything else behind one is taken
        // for MP3, which is what such tags are made for.
        int64_t tag = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 |
                            (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        // The ID3v2 size is four 7-bit bytes plus the 10-byte header. For example, size bytes 00
        // 00 02 01 give 2 << 7 | 1 = 257, so the tag ends at 267. The footer flag adds another 10.
        if (head[5] & 0x10) tag += 10; // footer
        if (hasAt(head, size, tag, "fLaC", 4)) return KLA_KIND_FLAC;
        return KLA_KIND_MP3;
    }
    if (looksLikeMpegAudio(head, size)) return KLA_KIND_MP3;
    return KLA_KIND_UNKNOWN;
}

const char* klaFileKindName(int32_t kind) {
    switch (kind) {
    case KLA_KIND_WAV:
        return "WAV";
    case KLA_KIND_RF64:
        return "RF64";
    case KLA_KIND_WAVE64:
        return "Wave64";
    case KLA_KIND_AIFF:
        return "AIFF";
    case KLA_KIND_FLAC:
        return "FLAC";
    case KLA_KIND_OGG_VORBIS:
        return "Ogg Vorbis";
    case KLA_KIND_OGG_OPUS:
        return "Ogg Opus";
    case KLA_KIND_OGG_OTHER:
        return "Ogg";
    case KLA_KIND_MP3:
        return "MP3";
    default:
        return "unknown";
    }
}

int32_t klaWavFormatCode(const uint8_t* data, int64_t size) {
    // The search starts after the 12-byte RIFF header. It takes the first "fmt " at any byte
    // offset and reads the 16-bit code that follows the 4-byte tag and the 4-byte chunk size.
    for (int64_t at = 12; at + 10 <= size; ++at) {
        if (memcmp(data + at, "fmt ", 4) != 0) continue;
        return data[at + 8] | data[at + 9] << 8;
    }
    return -1;
}

int32_t klaWavIsPlainPcm(const uint8_t* data, int64_t size) {
    // This needs 24 bytes from "fmt " to reach the bits field at +22. A chunk near the end that
    // klaWavFormatCode still reads gives 0 here.
    for (int64_t at = 12; at + 24 <= size; ++at) {
        if (memcmp(data + at, "fmt ", 4) != 0) continue;
        int32_t code = data[at + 8] | data[at + 9] << 8;
        int32_t channels = data[at + 10] | data[at + 11] << 8;
        int32_t bits = data[at + 22] | data[at + 23] << 8;
        return code == 1 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
    }
    return 0;
}

int32_t klaWavFormatCodeListed(int32_t code) {
    return code == 1 || code == 2 || code == 3 || code == 6 || code == 7 || code == 0x11 ||
           code == 0xFFFE;
}

uint32_t klaOggPageSerial(const uint8_t* page) {
    // The serial is little-endian at page bytes 14 to 17. The top byte is widened to uint32_t
    // before shifting by 24.
    return page[14] | page[15] << 8 | page[16] << 16 | static_cast<uint32_t>(page[17]) << 24;
}

int32_t klaOggSoundSerial(const uint8_t* data, int64_t size, uint32_t* serial) {
    // Without "OggS" at offset 0 the answer is 0, and *serial is left unchanged.
    if (!hasAt(data, size, 0, "OggS", 4)) return 0;
    int32_t kind = oggSoundStream(data, size, serial);
    return kind == KLA_KIND_OGG_VORBIS || kind == KLA_KIND_OGG_OPUS;
}
