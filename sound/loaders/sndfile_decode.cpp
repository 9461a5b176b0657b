/*
 * Decodes sound files held in memory through libsndfile's virtual I/O and mixes each chunk down to
 * the output channel count as it is read. klaSndfileOpenForDownmix opens a handle, refuses the
 * containers, encodings and channel counts the kind does not allow, and works out the mixing
 * gains. klaSndfileDecode gathers the whole sound as floats at the file's rate.
 * klaSndfileDecodeToWave streams chunks into a wave sink at the device's rate when the header
 * gives a length; otherwise, or under the picking rule, it falls back to the whole-sound path.
 * Both decoders end in readEndedWell.
 */
#include "sound/loaders/sndfile_decode.h"

#include <stdlib.h>
#include <string.h>

#include "sound/loaders/downmix.h"
#include "sound/loaders/file_kind.h"
#include "sound/loaders/float_wave.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/rate_convert.h"
#include "sound/kla.h"

namespace {

// Frames per sf_readf_float call; the chunk buffers are this many frames times their channel
// count.
const int64_t kChunkFrames = 4096;

// The memory a libsndfile handle reads from; it must outlive the handle.
struct KlaSndfileMemory {
    const uint8_t* data;
    int64_t size;
    int64_t position;
};

sf_count_t memoryLength(void* user) {
    return static_cast<KlaSndfileMemory*>(user)->size;
}

// Only targets from 0 up to the size itself are accepted; anything else returns -1 and keeps the
// position. With size 100, SEEK_END with offset -10 goes to 90, while offset +1 fails.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    KlaSndfileMemory* memory = static_cast<KlaSndfileMemory*>(user);
    sf_count_t base = whence == SEEK_CUR ? memory->position : whence == SEEK_END ? memory->size : 0;
    sf_count_t target = base + offset;
    if (target < 0 || target > memory->size) return -1;
    memory->position = target;
    return target;
}

// Copies at most the bytes between the position and the end; at the end, or for a zero or negative
// count, it returns 0.
sf_count_t memoryRead(void* buffer, sf_count_t count, void* user) {
    KlaSndfileMemory* memory = static_cast<KlaSndfileMemory*>(user);
    sf_count_t left = memory->size - memory->position;
    if (count > left) count = left;
    if (count <= 0) return 0;
    memcpy(buffer, memory->data + memory->position, static_cast<size_t>(count));
    memory->position += count;
    return count;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memoryTell(void* user) {
    return static_cast<KlaSndfileMemory*>(user)->position;
}

SF_VIRTUAL_IO memoryIo = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

int32_t listedPcm(int32_t subtype) {
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ||
           subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24 ||
           subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT ||
           subtype == SF_FORMAT_DOUBLE || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
}

// The containers and encodings each kind may have in libsndfile's eyes.
int32_t agrees(int32_t kind, int32_t format) {
    // The format word holds the container in its type bits and the encoding in its subtype bits,
    // and each kind checks both. A WAV of 24-bit PCM passes as KLA_KIND_WAV; an RF64 holding IMA
    // ADPCM is refused.
    int32_t major = format & SF_FORMAT_TYPEMASK;
    int32_t subtype = format & SF_FORMAT_SUBMASK;
    int32_t adpcm = subtype == SF_FORMAT_IMA_ADPCM || subtype == SF_FORMAT_MS_ADPCM;
    switch (kind) {
    case KLA_KIND_WAV:
        return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) &&
               (listedPcm(subtype) || adpcm);
    case KLA_KIND_RF64:
        return major == SF_FORMAT_RF64 && listedPcm(subtype);
    case KLA_KIND_WAVE64:
        return major == SF_FORMAT_W64 && (listedPcm(subtype) || adpcm);
    case KLA_KIND_AIFF:
        return major == SF_FORMAT_AIFF && (listedPcm(subtype) || subtype == SF_FORMAT_IMA_ADPCM);
    case KLA_KIND_FLAC:
        return major == SF_FORMAT_FLAC &&
               (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_16 ||
                subtype == SF_FORMAT_PCM_24);
    case KLA_KIND_OGG_OPUS:
        return major == SF_FORMAT_OGG && subtype == SF_FORMAT_OPUS;
    default:
        return 0;
    }
}

// Positions that differ only by "front" share a speaker (LEFT and FRONT_LEFT both become front
// left), and any position not listed becomes KLA_SPEAKER_OTHER.
int32_t speakerOf(int32_t position) {
    switch (position) {
    case SF_CHANNEL_MAP_MONO:
        return KLA_SPEAKER_MONO;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return KLA_SPEAKER_FRONT_LEFT;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return KLA_SPEAKER_FRONT_RIGHT;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return KLA_SPEAKER_FRONT_CENTER;
    case SF_CHANNEL_MAP_LFE:
        return KLA_SPEAKER_LFE;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return KLA_SPEAKER_BACK_LEFT;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return KLA_SPEAKER_BACK_RIGHT;
    case SF_CHANNEL_MAP_REAR_CENTER:
        return KLA_SPEAKER_BACK_CENTER;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return KLA_SPEAKER_FRONT_LEFT_OF_CENTER;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return KLA_SPEAKER_FRONT_RIGHT_OF_CENTER;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return KLA_SPEAKER_SIDE_LEFT;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return KLA_SPEAKER_SIDE_RIGHT;
    default:
        return KLA_SPEAKER_OTHER;
    }
}

// After the last read: whether the whole file came, with the reason set when not. A FLAC
// stream that promised more frames than it gave was cut off (a download broken off); its
// promise counts only where the header states a length.
int32_t readEndedWell(SNDFILE* file, int32_t kind, const SF_INFO& info, sf_count_t count) {
    // Only a header count above zero and below SF_COUNT_MAX is taken as a stated length. For
    // example, a FLAC header announcing 48000 frames with 30000 read fails here, while other kinds
    // go on to the later checks.
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && count < info.frames &&
        kind == KLA_KIND_FLAC) {
        klaLoadErrorSet("the %s stream ends early", klaFileKindName(kind));
        return 0;
    }
    // Decoding errors are checked before emptiness, so a damaged file reports its damage rather
    // than holding no sound.
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        klaLoadErrorSet("the %s file is damaged: %s", klaFileKindName(kind), sf_strerror(file));
        return 0;
    }
    if (count == 0) {
        klaLoadErrorSet("the %s file holds no sound", klaFileKindName(kind));
        return 0;
    }
    return 1;
}

// The file's gains into the left and right output, from its own channel map where it has
// one, else from the kind's default order.
void downmixGains(KlaSndfileDownmix* open, int32_t kind) {
    int32_t speakers[KLA_MAX_CHANNELS];
    int map[KLA_MAX_CHANNELS];
    int32_t channels = open->info.channels;
    // The map is asked for only above two channels; mono and stereo always take the default order.
    // The query gets room for exactly `channels` ints, which the check in klaSndfileOpenForDownmix
    // keeps within KLA_MAX_CHANNELS.
    if (channels > 2 && sf_command(open->file, SFC_GET_CHANNEL_MAP_INFO, map,
                                   static_cast<int>(sizeof(int) * channels)) == SF_TRUE) {
        for (int32_t c = 0; c < channels; ++c) speakers[c] = speakerOf(map[c]);
    } else {
        klaDefaultSpeakers(channels, kind == KLA_KIND_OGG_OPUS ? KLA_ORDER_VORBIS : KLA_ORDER_WAV,
                           speakers);
    }
    klaDownmixGains(channels, speakers, open->leftGains, open->rightGains);
}

// The file in memory, read from its start.
bool openMemory(KlaSndfileMemory* memory, int32_t kind, KlaSndfileDownmix* open) {
    memory->position = 0;
    return klaSndfileOpenForDownmix(&memoryIo, memory, kind, open);
}

} // namespace

bool klaSndfileOpenForDownmix(SF_VIRTUAL_IO* io, void* user, int32_t kind,
                              KlaSndfileDownmix* open) {
    SF_INFO* info = &open->info;
    // Zeroed before opening because, for reading, libsndfile takes a zero format as a request to
    // detect the format itself.
    memset(info, 0, sizeof *info);
    open->file = sf_open_virtual(io, SFM_READ, info, user);
    bool refused = false;
    if (!open->file) {
        // With no handle, sf_error(nullptr) reports why the last open failed.
        klaLoadErrorSet("the %s file cannot be read: %s", klaFileKindName(kind),
                        sf_error_number(sf_error(nullptr)));
        return false;
    }
    if (!agrees(kind, info->format)) {
        klaLoadErrorSet("unsupported %s encoding (libsndfile format 0x%06X)", klaFileKindName(kind),
                        static_cast<unsigned>(info->format));
        refused = true;
    } else if (info->channels < 1 || info->channels > KLA_MAX_CHANNELS || info->samplerate < 1) {
        klaLoadErrorSet("the %s file has %d channels at %d Hz (1 to %d channels are read)",
                        klaFileKindName(kind), info->channels, info->samplerate, KLA_MAX_CHANNELS);
        refused = true;
    }
    // A handle that opened but was refused is closed here, so whenever this function returns false
    // open->file is null and the caller has nothing to close.
    if (refused) {
        sf_close(open->file);
        open->file = nullptr;
        return false;
    }
    downmixGains(open, kind);
    // Float files beyond +-1.0 keep their values; the 16-bit rounding clamps them later.
    sf_command(open->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return true;
}

int32_t klaSndfileDecode(const uint8_t* data, int64_t size, int32_t kind, int32_t outChannels,
                         int64_t maxFrames, KlaDecodedSound* sound) {
    memset(sound, 0, sizeof *sound);
    KlaSndfileMemory memory = {data, size, 0};
    KlaSndfileDownmix open;
    if (!openMemory(&memory, kind, &open)) return 0;
    SNDFILE* file = open.file;
    const SF_INFO& info = open.info;
    int32_t channels = info.channels;

    // chunk holds one read at the file's channel count; frames grows at the output channel count
    // because klaDownmix writes straight into its tail.
    float* chunk = static_cast<float*>(malloc(sizeof(float) * kChunkFrames * channels));
    float* frames = nullptr;
    int64_t count = 0, capacity = 0;
    int32_t ok = chunk != nullptr;
    if (!ok) klaLoadErrorSet("out of memory");
    while (ok) {
        sf_count_t got = sf_readf_float(file, chunk, kChunkFrames);
        if (got <= 0) break;
        // The limit is tested before growing, so an overlong file fails without allocating room
        // for it.
        if (count + got > maxFrames) {
            klaLoadErrorSet("the sound is too long for a wave (2 GiB at the device's format)");
            ok = 0;
            break;
        }
        if (count + got > capacity) {
            // Capacity doubles from 65536 frames. The first growth instead takes the header's
            // length when it is positive, below SF_COUNT_MAX and within maxFrames, so a file whose
            // header is right is allocated once. A header of 100000 frames gets 100000 at the
            // first read; a file with no length grows 65536, 131072, and so on. The check after
            // this makes sure one read always fits.
            int64_t grown = capacity ? capacity * 2 : kChunkFrames * 16;
            if (info.frames > 0 && info.frames < SF_COUNT_MAX && capacity == 0 &&
                info.frames <= maxFrames)
                grown = info.frames; // the length the header promises, when it is sane
            if (grown < count + got) grown = count + got;
            float* larger =
                static_cast<float*>(realloc(frames, sizeof(float) * grown * outChannels));
            if (!larger) {
                klaLoadErrorSet("out of memory");
                ok = 0;
                break;
            }
            frames = larger;
            capacity = grown;
        }
        klaDownmix(chunk, got, channels, open.leftGains, open.rightGains, outChannels,
                   frames + count * outChannels);
        count += got;
    }
    // readEndedWell runs only when the loop did not fail, so its message never replaces an
    // out-of-memory or too-long error.
    ok = ok && readEndedWell(file, kind, info, count);
    free(chunk);
    sf_close(file);
    if (!ok) {
        free(frames);
        return 0;
    }
    sound->frames = frames;
    sound->frameCount = count;
    sound->channels = outChannels;
    sound->rate = info.samplerate;
    return 1;
}

namespace {

// Too long when the count exceeds klaMaxSourceFrames, or when the converted wave exceeds
// maxWaveBytes: frames x deviceRate / rate frames of 2 bytes per channel, worked in double. For
// example, 44100 frames at 22050 Hz for a 44100 Hz stereo device make 88200 x 4 = 352800 bytes.
int32_t tooLong(int64_t frames, int32_t rate, int32_t deviceRate, int32_t deviceChannels,
                int64_t maxWaveBytes) {
    return frames > klaMaxSourceFrames(rate, deviceRate, deviceChannels) ||
           static_cast<double>(frames) * deviceRate / rate * 2 * deviceChannels >
               static_cast<double>(maxWaveBytes);
}

// The whole sound as floats, then converted: for the picking rule and unknown lengths.
int32_t decodeWhole(const uint8_t* data, int64_t size, int32_t kind, int32_t deviceRate,
                    int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                    int32_t* byteLength) {
    // The rate is known only once the file is open; bound by the slowest rate a file can have
    // against the device's, and check the exact length afterwards.
    int64_t maxFrames = maxWaveBytes / (2 * deviceChannels) * 64;
    KlaDecodedSound sound;
    if (!klaSndfileDecode(data, size, kind, deviceChannels, maxFrames, &sound)) return 0;
    int32_t ok = 1;
    // The exact check, now that the rate is known; the loose maxFrames bound above only kept the
    // decode from growing without end.
    if (tooLong(sound.frameCount, sound.rate, deviceRate, deviceChannels, maxWaveBytes)) {
        klaLoadErrorTooLong(maxWaveBytes);
        ok = 0;
    }
    if (ok)
        ok = klaFloatToWave(sound.frames, sound.frameCount, sound.rate, deviceRate, deviceChannels,
                            samples, byteLength);
    free(sound.frames);
    return ok;
}

} // namespace

int32_t klaSndfileDecodeToWave(const uint8_t* data, int64_t size, int32_t kind, int32_t deviceRate,
                               int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                               int32_t* byteLength) {
    KlaSndfileMemory memory = {data, size, 0};
    KlaSndfileDownmix open;
    if (!openMemory(&memory, kind, &open)) return 0;
    SNDFILE* file = open.file;
    const SF_INFO& info = open.info;
    int32_t known = info.frames > 0 && info.frames < SF_COUNT_MAX;
    int32_t picking = info.samplerate != deviceRate && klaRateConverter() == KLA_RATECONVERTER_PICK;
    // Streaming needs the header's length to size the sink up front, and the picking rule works on
    // the whole float sound. In either case this handle is closed and decodeWhole decodes the data
    // again from its start. At equal rates the streaming path is taken whatever the setting.
    if (!known || picking) {
        sf_close(file);
        return decodeWhole(data, size, kind, deviceRate, deviceChannels, maxWaveBytes, samples,
                           byteLength);
    }
    if (tooLong(info.frames, info.samplerate, deviceRate, deviceChannels, maxWaveBytes)) {
        sf_close(file);
        klaLoadErrorTooLong(maxWaveBytes);
        return 0;
    }
    int32_t channels = info.channels;

    KlaWaveSink sink;
    // When the sink cannot begin, only the handle needs closing; no buffers exist yet.
    if (!klaWaveSinkBegin(&sink, info.frames, info.samplerate, deviceRate, deviceChannels)) {
        sf_close(file);
        return 0;
    }
    float* chunk = static_cast<float*>(malloc(sizeof(float) * kChunkFrames * channels));
    float* mixed = static_cast<float*>(malloc(sizeof(float) * kChunkFrames * deviceChannels));
    int32_t ok = chunk && mixed;
    if (!ok) klaLoadErrorSet("out of memory");
    int64_t count = 0;
    while (ok) {
        sf_count_t got = sf_readf_float(file, chunk, kChunkFrames);
        if (got <= 0) break;
        // More than the header said: the wave holds what was announced.
        if (count + got > info.frames) got = info.frames - count;
        if (got <= 0) break;
        klaDownmix(chunk, got, channels, open.leftGains, open.rightGains, deviceChannels, mixed);
        // A failed put ends the loop with ok 0, and the sink is aborted below.
        ok = klaWaveSinkPut(&sink, mixed, got);
        count += got;
    }
    // A stream that gave fewer frames than announced fails here only for FLAC; other kinds go on
    // to klaWaveSinkFinish with the frames that came.
    ok = ok && readEndedWell(file, kind, info, count);
    free(chunk);
    free(mixed);
    sf_close(file);
    if (!ok) {
        // Abort releases what the sink gathered, while Finish hands the wave to the caller.
        klaWaveSinkAbort(&sink);
        return 0;
    }
    return klaWaveSinkFinish(&sink, samples, byteLength);
}
