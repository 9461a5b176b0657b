/*
 * Writes a WAV file in three steps. Begin reserves 44 zero bytes at the start of a 256 KiB buffer.
 * Append copies samples in and flushes each full buffer at the file offset `flushed`. Finish
 * flushes the rest and then overwrites offset 0 with the real header. Any failure sets `failed`,
 * and every later call refuses to work.
 */
#include "sound/loaders/wav_writer.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/file.h"
#include "sound/loaders/wav_format.h"

namespace {

// The reader takes the data size as a signed 32-bit number and the RIFF size adds 36.
const int64_t kMaxDataBytes = INT32_MAX - 36;

void flush(KlaWavWriter* writer) {
    // On a write failure `used` stays unchanged, so the bytes that were not written are neither
    // counted as flushed nor written again.
    if (writer->used == 0 || writer->failed) return;
    if (rtFileWriteAt(writer->file, writer->flushed, writer->buffer, writer->used) !=
        writer->used) {
        writer->failed = 1;
        writer->writeFailed = 1;
        return;
    }
    writer->flushed += writer->used;
    writer->used = 0;
}

} // namespace

int32_t klaWavWriterBegin(KlaWavWriter* writer, int32_t file) {
    writer->file = file;
    writer->buffer = static_cast<uint8_t*>(malloc(KLA_WRITER_BUFFER_BYTES));
    if (writer->buffer) memset(writer->buffer, 0, KLA_WAV_HEADER_BYTES);
    // The header takes the first 44 bytes of the buffer, so the first flush writes it at offset 0.
    // If malloc failed, failed is set and nothing is ever written.
    writer->used = KLA_WAV_HEADER_BYTES; // placeholder header, all zero
    writer->flushed = 0;
    writer->dataBytes = 0;
    writer->limitBytes = kMaxDataBytes;
    writer->tooLong = 0;
    writer->failed = writer->buffer == nullptr;
    writer->writeFailed = 0;
    return !writer->failed;
}

void klaWavWriterLimit(KlaWavWriter* writer, const KlaWaveLimit* limit, int32_t rate,
                       int32_t channels) {
    if (!limit || limit->deviceRate < 1 || limit->deviceChannels < 1 || rate < 1 || channels < 1)
        return;
    const double kMarginFrames = 8192;
    // Example: maxWaveBytes 4,000,000 at 44100 Hz stereo is 1,000,000 frames. A 22050 Hz mono
    // source gives 500,000 + 8192 frames, which is 1,016,384 bytes. The test below lets the limit
    // only go down.
    double waveFrames = static_cast<double>(limit->maxWaveBytes) / (2.0 * limit->deviceChannels);
    double frames = waveFrames * rate / limit->deviceRate + kMarginFrames;
    double bytes = frames * 2.0 * channels;
    if (bytes < static_cast<double>(writer->limitBytes))
        writer->limitBytes = static_cast<int64_t>(bytes);
}

int32_t klaWavWriterAppend(KlaWavWriter* writer, const void* bytes, int32_t count) {
    if (writer->failed || count < 0) {
        writer->failed = 1;
        return 0;
    }
    // The check comes before any copy, so a refused append leaves the buffer and dataBytes as they
    // were.
    if (writer->dataBytes + count > writer->limitBytes) {
        writer->failed = 1;
        writer->tooLong = 1;
        return 0;
    }
    writer->dataBytes += count;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        int32_t room = KLA_WRITER_BUFFER_BYTES - writer->used;
        int32_t n = count < room ? count : room;
        memcpy(writer->buffer + writer->used, from, static_cast<size_t>(n));
        writer->used += n;
        from += n;
        count -= n;
        if (writer->used == KLA_WRITER_BUFFER_BYTES) flush(writer);
        if (writer->failed) return 0;
    }
    return 1;
}

int32_t klaWavWriterFinish(KlaWavWriter* writer, const uint8_t* header) {
    flush(writer);
    if (writer->failed) return 0;
    // The header goes in last, over the placeholder, once every sample is in the file.
    if (rtFileWriteAt(writer->file, 0, header, KLA_WAV_HEADER_BYTES) != KLA_WAV_HEADER_BYTES) {
        writer->failed = 1;
        writer->writeFailed = 1;
    }
    return !writer->failed;
}

int32_t klaWavWriterDropLast(KlaWavWriter* writer, int64_t count) {
    if (writer->failed || count < 0 || count > writer->dataBytes) return 0;
    writer->dataBytes -= count;
    // A drop that fits within the buffer only shortens it. A larger drop empties the buffer and
    // cuts the rest from the file. Example: used 100 and count 300 truncate the file to flushed -
    // 200.
    if (count <= writer->used) {
        writer->used -= static_cast<int32_t>(count);
        return 1;
    }
    count -= writer->used;
    writer->used = 0;
    writer->flushed -= count;
    if (!rtFileTruncate(writer->file, writer->flushed)) {
        writer->failed = 1;
        writer->writeFailed = 1;
    }
    return !writer->failed;
}

void klaWavWriterRelease(KlaWavWriter* writer) {
    free(writer->buffer);
    // The pointer is nulled, so a second release frees nothing.
    writer->buffer = nullptr;
}
