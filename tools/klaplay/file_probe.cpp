#include "file_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { kHeadBytes = 64 * 1024 };

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

const char* channelText(uint32_t channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : "multi-channel";
}

// RIFF/WAVE: walks the chunks for "fmt ".
bool describeWav(const uint8_t* head, int64_t size, KlaplayProbe* probe) {
    if (size < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return false;
    probe->kind = klaplayKindWav;
    snprintf(probe->description, sizeof probe->description, "WAV");
    for (int64_t at = 12; at + 8 <= size;) {
        uint32_t chunkSize = le32(head + at + 4);
        if (memcmp(head + at, "fmt ", 4) == 0 && at + 24 <= size) {
            const uint8_t* f = head + at + 8;
            uint32_t code = le16(f);
            snprintf(probe->description, sizeof probe->description, "WAV %s, %u Hz, %s, %u bit",
                     code == 1 ? "PCM" : "(not PCM)", le32(f + 4), channelText(le16(f + 2)),
                     le16(f + 14));
            break;
        }
        at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
    }
    return true;
}

// Ogg: the Vorbis identification header sits in the first page.
bool describeOgg(const uint8_t* head, int64_t size, KlaplayProbe* probe) {
    if (size < 4 || memcmp(head, "OggS", 4) != 0) return false;
    probe->kind = klaplayKindOgg;
    snprintf(probe->description, sizeof probe->description, "Ogg");
    for (int64_t at = 0; at + 16 <= size && at < 512; ++at) {
        if (memcmp(head + at, "\001vorbis", 7) == 0) {
            const uint8_t* v = head + at + 7;
            snprintf(probe->description, sizeof probe->description, "Ogg Vorbis, %u Hz, %s",
                     le32(v + 5), channelText(v[4]));
            break;
        }
    }
    return true;
}

// MPEG audio frame header at p: 1 and the frame's rate, channels and bit rate if valid.
bool mpegFrame(const uint8_t* p, uint32_t* rate, uint32_t* channels, uint32_t* kbps,
               uint32_t* layer) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    uint32_t version = (p[1] >> 3) & 3; // 0 = 2.5, 2 = 2, 3 = 1
    uint32_t layerBits = (p[1] >> 1) & 3;
    uint32_t bitrateIndex = p[2] >> 4;
    uint32_t rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const uint32_t rates[3] = {44100, 48000, 32000};
    static const uint32_t v1[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const uint32_t v2[2][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    *layer = 4 - layerBits;
    *rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    *channels = (p[3] >> 6) == 3 ? 1 : 2;
    *kbps = version == 3 ? v1[*layer - 1][bitrateIndex] : v2[*layer == 1 ? 0 : 1][bitrateIndex];
    return true;
}

bool describeMp3(const uint8_t* head, int64_t size, int64_t fileSize, KlaplayProbe* probe) {
    int64_t at = 0;
    // An ID3v2 tag in front: 10 bytes of header and a 28-bit "syncsafe" size.
    if (size >= 10 && memcmp(head, "ID3", 3) == 0)
        at = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
                   (head[9] & 0x7F));
    bool tagged = at > 0;
    for (; at + 4 <= size; ++at) {
        uint32_t rate, channels, kbps, layer;
        if (!mpegFrame(head + at, &rate, &channels, &kbps, &layer)) continue;
        probe->kind = klaplayKindMp3;
        snprintf(probe->description, sizeof probe->description, "MP%u, %u Hz, %s, %u kbit/s", layer,
                 rate, channelText(channels), kbps);
        if (kbps > 0) probe->estimatedSeconds = (fileSize - at) * 8.0 / (kbps * 1000.0);
        return true;
    }
    if (tagged) {
        probe->kind = klaplayKindMp3; // a tag larger than the head read: let the decoder judge
        snprintf(probe->description, sizeof probe->description, "MP3");
        return true;
    }
    return false;
}

} // namespace

int32_t klaplayProbeFile(const char* path, KlaplayProbe* probe) {
    memset(probe, 0, sizeof *probe);
    snprintf(probe->description, sizeof probe->description, "?");
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = reason;
        return 0;
    }
    static uint8_t head[kHeadBytes];
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got < 0) return 0;
    if (!describeWav(head, got, probe) && !describeOgg(head, got, probe))
        describeMp3(head, got, info.st_size, probe);
    return 1;
}
