/*
 * Identifies a sound file from its first 64 KiB, plus its last 64 KiB for Ogg, and fills a
 * KlaplayProbe with a kind, a description line and a playing time. klaplayProbeFile reads the
 * bytes into static buffers and tries WAV, Ogg, FLAC and AIFF in turn, each rejecting the file
 * unless its signature matches. Only then does the MP3 scan run, since it accepts a frame sync
 * found anywhere in the head. Each describer overwrites the description as it learns more, and
 * setLength leaves the time at 0 unless it is positive.
 */
#include "file_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { kHeadBytes = 64 * 1024 };

// The top byte is widened before the shift by 24, so the result stays unsigned.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

uint64_t le64(const uint8_t* p) {
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

const char* channelText(uint32_t channels) {
    // Text for other counts lives in a per-thread buffer and stays valid only until the next such
    // call on that thread; each snprintf here makes one call at most.
    static thread_local char text[24];
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    snprintf(text, sizeof text, "%u channels", channels);
    return text;
}

void setLength(KlaplayProbe* probe, double seconds, bool exact) {
    // A zero, negative or not-a-number time is stored as 0 and never marked exact.
    probe->estimatedSeconds = seconds > 0.0 ? seconds : 0.0;
    probe->lengthExact = seconds > 0.0 && exact;
}

const char* wavEncoding(uint32_t code) {
    switch (code) {
    case 1:
        return "PCM";
    case 2:
        return "MS ADPCM";
    case 3:
        return "float";
    case 6:
        return "A-law";
    case 7:
        return "mu-law";
    case 0x11:
        return "IMA ADPCM";
    case 0xFFFE:
        return "extensible";
    default:
        return "other encoding";
    }
}

// RIFF/WAVE: walks the chunks for "fmt " and "data" (the length: the data's frames).
bool describeWav(const uint8_t* head, int64_t size, int64_t fileSize, KlaplayProbe* probe) {
    if (size < 12 || memcmp(head + 8, "WAVE", 4) != 0) return false;
    bool rf64 = memcmp(head, "RF64", 4) == 0;
    if (!rf64 && memcmp(head, "RIFF", 4) != 0) return false;
    probe->kind = klaplayKindWav;
    snprintf(probe->description, sizeof probe->description, rf64 ? "RF64" : "WAV");
    uint32_t rate = 0, blockAlign = 0;
    // Each chunk has a 4-byte id and a 4-byte little-endian size; the walk stops at the end of the
    // head or at the data chunk.
    for (int64_t at = 12; at + 8 <= size;) {
        uint32_t chunkSize = le32(head + at + 4);
        // Fields sit at fixed offsets in the fmt body (code 0, channels 2, rate 4, block align 12,
        // bits 14); at + 24 keeps all 16 bytes inside the head.
        if (memcmp(head + at, "fmt ", 4) == 0 && at + 24 <= size) {
            const uint8_t* f = head + at + 8;
            uint32_t code = le16(f);
            rate = le32(f + 4);
            blockAlign = le16(f + 12);
            snprintf(probe->description, sizeof probe->description, "%s %s, %u Hz, %s, %u bit",
                     rf64 ? "RF64" : "WAV", wavEncoding(code), rate, channelText(le16(f + 2)),
                     le16(f + 14));
        }
        if (memcmp(head + at, "data", 4) == 0) {
            // RF64 keeps the real size elsewhere, and a cut file holds less than it says: then
            // the rest of the file is the data.
            const int64_t rest = fileSize - (at + 8);
            // Example: a data chunk of 176400 bytes with block align 4 at 44100 Hz gives 1.0 s,
            // exact; if the file ends after 88200 bytes of it, the rest gives 0.5 s, marked rough.
            const bool whole = !rf64 && chunkSize <= rest;
            if (rate > 0 && blockAlign > 0)
                setLength(probe, static_cast<double>(whole ? chunkSize : rest) / blockAlign / rate,
                          whole);
            break;
        }
        // An odd-sized chunk is followed by a pad byte, hence the added low bit: a 7-byte chunk
        // moves the walk 16 bytes on.
        at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
    }
    return true;
}

// The granule position of the file's last Ogg page of the stream `serial`, from its tail;
// -1 when none is found.
int64_t lastGranule(const uint8_t* tail, int64_t size, uint32_t serial) {
    // Scans backward from the last place a 27-byte page header could start, so the first match is
    // the page nearest the end; the version byte must be 0 and the serial at offset 14 must be the
    // first page's.
    for (int64_t at = size - 27; at >= 0; --at) {
        if (memcmp(tail + at, "OggS", 4) != 0 || tail[at + 4] != 0) continue;
        if (le32(tail + at + 14) != serial) continue;
        const int64_t granule = static_cast<int64_t>(le64(tail + at + 6));
        // A granule of -1 (all bits set) marks a page on which no packet ends, so the search goes
        // on to an earlier page.
        if (granule >= 0) return granule;
    }
    return -1;
}

// Ogg: the Vorbis or Opus identification header sits in the first page; the length is the
// last page's sample position (for Opus at 48 kHz, less the pre-skip).
bool describeOgg(const uint8_t* head, int64_t size, const uint8_t* tail, int64_t tailSize,
                 KlaplayProbe* probe) {
    if (size < 27 || memcmp(head, "OggS", 4) != 0) return false;
    const uint32_t serial = le32(head + 14);
    const int64_t granule = lastGranule(tail, tailSize, serial);
    probe->kind = klaplayKindOgg;
    snprintf(probe->description, sizeof probe->description, "Ogg");
    // Looks for an identification header in the first 512 bytes; at + 16 keeps every field read
    // below inside the head, including the Vorbis rate at offsets 12 to 15.
    for (int64_t at = 0; at + 16 <= size && at < 512; ++at) {
        if (memcmp(head + at, "\001vorbis", 7) == 0) {
            const uint8_t* v = head + at + 7;
            // The 7-byte tag is followed by a 4-byte version, the channel count at v[4] and the
            // rate at v[5]; e.g. a last granule of 441000 at 44100 Hz gives 10 s.
            const uint32_t rate = le32(v + 5);
            snprintf(probe->description, sizeof probe->description, "Ogg Vorbis, %u Hz, %s", rate,
                     channelText(v[4]));
            if (granule > 0 && rate > 0)
                setLength(probe, static_cast<double>(granule) / rate, true);
            break;
        }
        if (memcmp(head + at, "OpusHead", 8) == 0) {
            const uint8_t* o = head + at + 8;
            probe->kind = klaplayKindOther;
            snprintf(probe->description, sizeof probe->description, "Ogg Opus, %s",
                     channelText(o[1]));
            const int64_t preSkip = at + 12 <= size ? le16(o + 2) : 0;
            // Opus granules always count 48 kHz samples: a last granule of 480312 with a pre-skip
            // of 312 gives 10 s.
            if (granule > preSkip) setLength(probe, (granule - preSkip) / 48000.0, true);
            break;
        }
    }
    return true;
}

// FLAC: the STREAMINFO block follows the signature.
bool describeFlac(const uint8_t* head, int64_t size, KlaplayProbe* probe) {
    if (size < 4 || memcmp(head, "fLaC", 4) != 0) return false;
    probe->kind = klaplayKindOther;
    snprintf(probe->description, sizeof probe->description, "FLAC");
    // The first metadata block must be STREAMINFO (type 0 in the low 7 bits of its header byte),
    // and its first 18 bytes must lie in the head after the 4-byte signature and the 4-byte block
    // header.
    if (size >= 8 + 18 && (head[4] & 0x7F) == 0) {
        const uint8_t* info = head + 8;
        // Bit fields span bytes 10 to 13: 20 bits of rate, then 3 bits of channels less one, then
        // 5 bits of bits per sample less one.
        uint32_t rate = info[10] << 12 | info[11] << 4 | info[12] >> 4;
        uint32_t channels = ((info[12] >> 1) & 7) + 1;
        uint32_t bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
        snprintf(probe->description, sizeof probe->description, "FLAC, %u Hz, %s, %u bit", rate,
                 channelText(channels), bits);
        // 36 bits of total samples per channel; 0 = not known.
        const uint64_t samples = static_cast<uint64_t>(info[13] & 0x0F) << 32 | be32(info + 14);
        if (samples > 0 && rate > 0) setLength(probe, static_cast<double>(samples) / rate, true);
    }
    return true;
}

// AIFF and AIFF-C: walks the chunks for "COMM" (the rate is an 80-bit float).
bool describeAiff(const uint8_t* head, int64_t size, KlaplayProbe* probe) {
    if (size < 12 || memcmp(head, "FORM", 4) != 0 ||
        (memcmp(head + 8, "AIFF", 4) != 0 && memcmp(head + 8, "AIFC", 4) != 0))
        return false;
    probe->kind = klaplayKindOther;
    snprintf(probe->description, sizeof probe->description, "AIFF");
    for (int64_t at = 12; at + 8 <= size;) {
        uint32_t chunkSize = be32(head + at + 4);
        if (memcmp(head + at, "COMM", 4) == 0 && at + 26 <= size) {
            const uint8_t* c = head + at + 8;
            // The rate is an 80-bit float with a 15-bit exponent biased by 16383; only the top 32
            // mantissa bits are read, hence 31 more. For 44100 Hz the exponent field is 16398, so
            // the shift is -16, and those top bits, 44100 << 16, shifted right by 16 give 44100.
            int32_t exponent = ((c[8] & 0x7F) << 8 | c[9]) - 16383 - 31;
            uint32_t mantissa = be32(c + 10);
            uint32_t rate = exponent < 0 ? mantissa >> -exponent : mantissa;
            snprintf(probe->description, sizeof probe->description, "AIFF, %u Hz, %s, %u bit", rate,
                     channelText(c[0] << 8 | c[1]), c[6] << 8 | c[7]);
            // COMM holds channels at 0, the frame count at 2 and the sample size at 6; frames over
            // rate gives the exact length.
            if (rate > 0) setLength(probe, static_cast<double>(be32(c + 2)) / rate, true);
            break;
        }
        at += 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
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
    // Reserved version, layer and rate indexes, and bit-rate indexes 0 and 15, are rejected, which
    // weeds out false syncs found by the byte scan.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    // Rates are for MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them, e.g. index 0 in MPEG-2
    // gives 44100 >> 1 = 22050 Hz.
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
    // A tag counts even when no frame is found: a tag bigger than the head puts at past its end,
    // so the scan never runs.
    bool tagged = at > 0;
    for (; at + 4 <= size; ++at) {
        uint32_t rate, channels, kbps, layer;
        if (!mpegFrame(head + at, &rate, &channels, &kbps, &layer)) continue;
        probe->kind = klaplayKindMp3;
        snprintf(probe->description, sizeof probe->description, "MP%u, %u Hz, %s, %u kbit/s", layer,
                 rate, channelText(channels), kbps);
        // The time is the bytes from the first frame on at that frame's bit rate, so it is rough
        // for variable rates: 1000000 bytes at 128 kbit/s give 62.5 s.
        if (kbps > 0) setLength(probe, (fileSize - at) * 8.0 / (kbps * 1000.0), false);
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
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
    // turns it away.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = reason;
        return 0;
    }
    // Static buffers keep 128 KiB off the stack but are shared by every call, so calls must not
    // overlap.
    static uint8_t head[kHeadBytes];
    static uint8_t tail[kHeadBytes];
    ssize_t got = read(fd, head, sizeof head);
    ssize_t tailGot = 0;
    // Only Ogg needs the tail, for its last page; a file of 64 KiB or less is read again whole
    // from offset 0.
    if (got >= 4 && memcmp(head, "OggS", 4) == 0) {
        const off_t from = info.st_size > kHeadBytes ? info.st_size - kHeadBytes : 0;
        tailGot = pread(fd, tail, sizeof tail, from);
        if (tailGot < 0) tailGot = 0;
    }
    close(fd);
    if (got < 0) return 0;
    // A file that no describer takes stays unknown with the description "?", and that still
    // returns 1.
    if (!describeWav(head, got, info.st_size, probe) &&
        !describeOgg(head, got, tail, tailGot, probe) && !describeFlac(head, got, probe) &&
        !describeAiff(head, got, probe))
        describeMp3(head, got, info.st_size, probe);
    return 1;
}
