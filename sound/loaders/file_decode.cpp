/*
 * Decodes a whole in-memory sound file to device-format samples by sniffing its content with
 * klaSniffFileKind and routing by kind. The WAV family goes to the PCM reader
 * (klaConvertWavMemory). AIFF, FLAC and Opus go to libsndfile; an Opus stream is first cut out of
 * the Ogg file when another stream comes before it. MP3 and Ogg Vorbis are decoded into an
 * anonymous in-memory WAV file, which klaConvertDecodedWav then turns into the wave.
 * klaDecodeWavFamily is the libsndfile path for WAV encodings outside plain 8/16-bit PCM. Every
 * failure returns 0 after setting the load error.
 */
#include "sound/loaders/file_decode.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sound/loaders/file_kind.h"
#include "sound/loaders/float_wave.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/mp3_decode.h"
#include "sound/loaders/ogg_decode.h"
#include "sound/loaders/ogg_memory_source.h"
#include "sound/loaders/ogg_one_stream.h"
#include "sound/loaders/sndfile_decode.h"
#include "sound/loaders/wav_convert.h"
#include "sound/loaders/wav_writer.h"

namespace {

// libsndfile decodes, then the shared float steps.
int32_t decodeWithSndfile(const uint8_t* data, int32_t size, int32_t kind, int32_t deviceRate,
                          int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                          int32_t* byteLength) {
    return klaSndfileDecodeToWave(data, size, kind, deviceRate, deviceChannels, maxWaveBytes,
                                  samples, byteLength);
}

// libsndfile reads only an Ogg file's first stream: an Opus stream behind another one (a
// Skeleton track, a video) is handed over alone.
int32_t decodeOpus(const uint8_t* data, int32_t size, int32_t deviceRate, int32_t deviceChannels,
                   int64_t maxWaveBytes, void** samples, int32_t* byteLength) {
    uint32_t serial = 0;
    // The whole file goes to libsndfile either when no Vorbis or Opus stream is found or when the
    // Opus stream is the one the first page belongs to. Reading the first page's serial stays
    // within `data` because the kind was judged Opus only after that page passed the 27-byte
    // check.
    if (!klaOggSoundSerial(data, size, &serial) || serial == klaOggPageSerial(data)) {
        return decodeWithSndfile(data, size, KLA_KIND_OGG_OPUS, deviceRate, deviceChannels,
                                 maxWaveBytes, samples, byteLength);
    }
    int64_t keptSize = 0;
    // Only a null result is reported, as out of memory. The extracted copy is freed whether or not
    // decoding succeeds.
    uint8_t* kept = klaOggKeepOneStream(data, size, serial, &keptSize);
    if (!kept) {
        klaLoadErrorSet("out of memory (no room to take the Opus stream out of the file)");
        return 0;
    }
    int32_t ok = decodeWithSndfile(kept, static_cast<int32_t>(keptSize), KLA_KIND_OGG_OPUS,
                                   deviceRate, deviceChannels, maxWaveBytes, samples, byteLength);
    free(kept);
    return ok;
}

// MP3 and Ogg Vorbis keep their decoders' path through a WAV file, here one in memory that has
// no name on disk: the same samples as KLA_LOAD_MP3FILE / KLA_LOAD_OGGFILE give.
int32_t viaMemoryWav(const uint8_t* data, int32_t size, int32_t kind, int32_t deviceRate,
                     int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                     int32_t* byteLength) {
    // The anonymous file has no path on disk. It is closed at the end of every path below, once it
    // has been opened.
    int file = memfd_create("kla-decode", MFD_CLOEXEC);
    if (file < 0) {
        klaLoadErrorSet("out of memory (no in-memory file for decoding)");
        return 0;
    }
    const KlaWaveLimit limit = {maxWaveBytes, deviceRate, deviceChannels};
    int32_t decoded = 0, result = 0;
    // The two decoders differ in their success value: decodeToWav succeeds with 0, while
    // klaDecodeOggToWav succeeds with 1.
    if (kind == KLA_KIND_MP3) {
        result = decodeToWav(data, size, deviceChannels, file, &limit);
        decoded = result == 0;
        if (!decoded) klaLoadErrorSet("the MP3 stream is damaged");
    } else {
        KlaOggMemorySource source = {data, size, 0};
        OggVorbis_File vorbis;
        if (ov_open_callbacks(&source, &vorbis, nullptr, 0, klaOggMemoryCallbacks) != 0) {
            klaLoadErrorSet("the Ogg Vorbis stream cannot be read (its headers are damaged)");
        } else {
            vorbis_info* info = ov_info(&vorbis, 0);
            // If ov_info gives nothing, result stays 0 and the stream is reported as damaged.
            if (info) {
                result = klaDecodeOggToWav(&vorbis, info->channels,
                                           static_cast<int32_t>(info->rate), file, &limit);
            }
            decoded = result == 1;
            if (!decoded) klaLoadErrorSet("the Ogg Vorbis stream is damaged");
            ov_clear(&vorbis);
        }
    }
    // A decode stopped by the size limit has its "damaged" message replaced by the too-long error.
    if (result == KLA_DECODE_TOO_LONG) klaLoadErrorTooLong(maxWaveBytes);
    const char* noSound = kind == KLA_KIND_MP3 ? "no MP3 audio found in the file"
                                               : "the Ogg Vorbis file holds no sound";
    // The && means klaConvertDecodedWav runs only after a successful decode, so a failed decode
    // keeps the error set above.
    int32_t ok = decoded && klaConvertDecodedWav(file, deviceRate, deviceChannels, maxWaveBytes,
                                                 noSound, samples, byteLength);
    close(file);
    return ok;
}

} // namespace

int32_t klaDecodeWavFamily(const uint8_t* data, int32_t size, int32_t deviceRate,
                           int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                           int32_t* byteLength) {
    int32_t kind = klaSniffFileKind(data, size);
    // For RIFF/WAVE the file must have a "fmt " chunk with a listed code, and it must not be the
    // plain PCM that klaWavIsPlainPcm matches. RF64 and Wave64 skip these checks and go straight
    // to libsndfile.
    if (kind == KLA_KIND_WAV) {
        int32_t code = klaWavFormatCode(data, size);
        if (code < 0) {
            klaLoadErrorSet("the WAV file has no format chunk");
            return 0;
        }
        if (!klaWavFormatCodeListed(code)) {
            klaLoadErrorSet("unsupported WAV encoding 0x%04X", static_cast<unsigned>(code));
            return 0;
        }
        // What the PCM reader refused of its own formats stays refused.
        if (klaWavIsPlainPcm(data, size)) {
            klaLoadErrorSet("the WAV file is damaged: its sound data cannot be found");
            return 0;
        }
    } else if (kind != KLA_KIND_RF64 && kind != KLA_KIND_WAVE64) {
        if (kind == KLA_KIND_UNKNOWN) {
            klaLoadErrorSet("not a sound file");
        } else {
            klaLoadErrorSet("a %s file, not WAV (KLA_LOAD_FILE reads it)", klaFileKindName(kind));
        }
        return 0;
    }
    return decodeWithSndfile(data, size, kind, deviceRate, deviceChannels, maxWaveBytes, samples,
                             byteLength);
}

int32_t klaDecodeFile(const uint8_t* data, int32_t size, int32_t deviceRate, int32_t deviceChannels,
                      int64_t maxWaveBytes, void** samples, int32_t* byteLength) {
    // One sniff decides the decoder. Only the kinds listed in the switch reach one, and OGG_OTHER
    // and UNKNOWN end in an error.
    int32_t kind = klaSniffFileKind(data, size);
    switch (kind) {
    case KLA_KIND_WAV:
    case KLA_KIND_RF64:
    case KLA_KIND_WAVE64:
        // The PCM reader first: what it was made for keeps its exact samples.
        return klaConvertWavMemory(data, size, deviceRate, deviceChannels, maxWaveBytes, samples,
                                   byteLength);
    case KLA_KIND_OGG_OPUS:
        return decodeOpus(data, size, deviceRate, deviceChannels, maxWaveBytes, samples,
                          byteLength);
    case KLA_KIND_AIFF:
    case KLA_KIND_FLAC:
        return decodeWithSndfile(data, size, kind, deviceRate, deviceChannels, maxWaveBytes,
                                 samples, byteLength);
    case KLA_KIND_MP3:
    case KLA_KIND_OGG_VORBIS:
        return viaMemoryWav(data, size, kind, deviceRate, deviceChannels, maxWaveBytes, samples,
                            byteLength);
    case KLA_KIND_OGG_OTHER:
        klaLoadErrorSet("an Ogg file with neither Vorbis nor Opus in it");
        return 0;
    default:
        klaLoadErrorSet("not a sound file");
        return 0;
    }
}
