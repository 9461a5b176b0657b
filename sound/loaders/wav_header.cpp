/*
 * Parses a RIFF/WAVE PCM header through a buffered reader into a KlaWavFormat. After checking the
 * RIFF and WAVE tags at fixed offsets, it finds the "fmt " and "data" chunks by scanning for their
 * tags instead of following chunk sizes, reads the little-endian fields, and records where the
 * samples start. parseWavHeader wraps the same parse in its own reader.
 */
#include <string.h>

#include "sound/loaders/buffered_reader.h"
#include "sound/loaders/wav_format.h"

namespace {

uint32_t readU32(KlaBufferedReader* reader) {
    const uint8_t* b = klaReaderNext(reader, 4);
    // The top byte is widened to unsigned before the shift by 24, so a byte of 0x80 or more does
    // not reach the sign bit of an int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t readU16(KlaBufferedReader* reader) {
    const uint8_t* b = klaReaderNext(reader, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int32_t tagAt(KlaBufferedReader* reader, int64_t offset, const char* tag) {
    klaReaderSeek(reader, offset);
    return memcmp(klaReaderNext(reader, 4), tag, 4) == 0;
}

// Byte-by-byte sliding search (chunk sizes are not trusted): the offset of the first `tag`
// that starts at or after `from` and lies wholly inside the file, or -1.
int64_t findTag(KlaBufferedReader* reader, int64_t from, const char* tag) {
    int64_t size = reader->fileSize;
    if (from + 4 > size) return -1;
    uint32_t wanted = static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) << 24 |
                      static_cast<uint8_t>(tag[1]) << 16 | static_cast<uint8_t>(tag[2]) << 8 |
                      static_cast<uint8_t>(tag[3]);
    klaReaderSeek(reader, from);
    const uint8_t* b = klaReaderNext(reader, 4);
    // The window holds the last four bytes with the earliest in the high byte, packed the same way
    // as wanted, so each step shifts one byte out and one in.
    uint32_t window = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    int64_t at = from;
    while (window != wanted) {
        // Stops before reading past the end: the next byte read would be the one at offset at + 4.
        if (at + 4 >= size) return -1;
        window = window << 8 | *klaReaderNext(reader, 1);
        ++at;
    }
    return at;
}

} // namespace

int32_t klaParseWavReader(KlaBufferedReader* reader, KlaWavFormat* format) {
    int64_t size = reader->fileSize;
    if (size <= KLA_WAV_HEADER_BYTES) return 0;
    if (!tagAt(reader, 0, "RIFF") || !tagAt(reader, 8, "WAVE")) return 0;

    int64_t fmtAt = findTag(reader, 12, "fmt ");
    // The 24 bytes are the tag, the size and the 16 bytes of fields read below. In a canonical
    // file "fmt " is at 12 and "data" is at 36, so dataStart is 44.
    if (fmtAt < 0 || fmtAt + 24 > size) return 0;
    klaReaderSeek(reader, fmtAt + 4);
    if (readU32(reader) < 16) return 0;
    if (readU16(reader) != 1) return 0;
    format->channels = readU16(reader);
    format->sampleRate = readU32(reader);
    format->byteRate = readU32(reader);
    format->blockAlign = readU16(reader);
    format->bitsPerSample = readU16(reader);

    // Extension bytes and chunks between "fmt " and "data" are passed over unread.
    int64_t dataAt = findTag(reader, fmtAt + 24, "data");
    if (dataAt < 0 || dataAt + 8 > size) return 0;
    klaReaderSeek(reader, dataAt + 4);
    format->dataSize = static_cast<int32_t>(readU32(reader));
    format->dataStart = dataAt + 8;
    format->fileSize = size;
    // A claimed size of 2 GiB or more turns negative in the cast and is rejected here, as is a
    // data chunk with no byte after its header.
    return format->dataSize > 0 && format->dataStart < size;
}

int32_t parseWavHeader(const char* fileName, KlaWavFormat* format) {
    if (!fileName || !format) return 0;
    KlaBufferedReader reader;
    if (!klaReaderOpen(&reader, fileName)) return 0;
    int32_t ok = klaParseWavReader(&reader, format);
    klaReaderClose(&reader);
    return ok;
}
