#include "sound/stream/stream_probe.h"

#include "runtime/file.h"

#include <mad.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Enough for several frames of any bit rate, and for some junk before the first one.
constexpr int64_t kProbeBytes = 32768;

// The size of an ID3v2 tag at the file's start (header and footer included), 0 if none.
int64_t id3v2Size(int32_t file, int64_t length) {
    uint8_t header[10];
    if (length < 10 || rtFileReadAt(file, 0, header, 10) != 10) return 0;
    if (memcmp(header, "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF) return 0;
    int64_t size = 0;
    for (int32_t i = 6; i < 10; ++i) {
        if (header[i] & 0x80) return 0; // not a sync-safe size: not a tag
        size = size << 7 | header[i];
    }
    const bool footer = (header[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

} // namespace

bool klaStreamProbe(int32_t file, int64_t length, KlaStreamStart* start) {
    int64_t offset = id3v2Size(file, length);
    if (offset >= length) offset = 0; // a tag that claims the whole file is not believed
    int64_t size = length - offset;
    if (size > kProbeBytes) size = kProbeBytes;
    uint8_t* data = (uint8_t*)calloc(1, (size_t)size + MAD_BUFFER_GUARD);
    if (!data) return false;
    bool decodable = false;
    if (rtFileReadAt(file, offset, data, size) == size) {
        mad_stream stream;
        mad_frame frame;
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        // The guard is only added when the whole file fits, as the decoder does at its end.
        mad_stream_buffer(&stream, data,
                          (unsigned long)(size + (size == length - offset ? MAD_BUFFER_GUARD : 0)));
        for (;;) {
            if (mad_frame_decode(&frame, &stream) == 0) {
                decodable = true;
                break;
            }
            if (!MAD_RECOVERABLE(stream.error)) break;
        }
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }
    free(data);
    if (decodable) start->offset = offset;
    return decodable;
}
