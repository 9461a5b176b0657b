#include "sound/loaders/wav_convert.h"

#include <math.h>
#include <stdlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/file.h"
#include "sound/kla.h"
#include "sound/loaders/buffered_reader.h"
#include "sound/loaders/file_decode.h"
#include "sound/loaders/float_wave.h"
#include "sound/loaders/load_error.h"
#include "sound/loaders/rate_convert.h"
#include "sound/loaders/wav_format.h"

namespace {

// 1 / 65534, as the 32-bit float 0x37800100: 16-bit full scale maps to about +-0.5.
const float kSixteenBitScale = 1.5259255e-5f;

struct SourceFrame {
    float left;
    float right;
};

struct FrameSource {
    KlaBufferedReader* reader;
    int32_t eightBit;
    int32_t stereo;
};

inline float readSample(FrameSource* source) {
    if (source->eightBit) {
        int32_t byte = *klaReaderNext(source->reader, 1);
        return static_cast<float>((byte - 128) / 256.0);
    }
    const uint8_t* b = klaReaderNext(source->reader, 2);
    int16_t sample = static_cast<int16_t>(b[0] | (b[1] << 8));
    return static_cast<float>(sample) * kSixteenBitScale;
}

// Frames are read strictly in sequence; any channel count but 2 reads one sample per frame.
inline SourceFrame readFrame(FrameSource* source) {
    SourceFrame frame;
    frame.left = readSample(source);
    frame.right = source->stereo ? readSample(source) : frame.left;
    return frame;
}

// Nearest integer, ties to even (the default rounding mode), without a library call per sample.
inline int32_t roundToEven(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    return static_cast<int32_t>(lrint(x));
#endif
}

inline void writeFrame(int16_t* out, int64_t k, int32_t monoDevice, double monoGain,
                       SourceFrame frame) {
    if (monoDevice) {
        out[k] = static_cast<int16_t>(roundToEven(monoGain * frame.left + monoGain * frame.right));
    } else {
        out[2 * k] = static_cast<int16_t>(roundToEven(32767.0 * frame.left));
        out[2 * k + 1] = static_cast<int16_t>(roundToEven(32767.0 * frame.right));
    }
}

// Equal rates or upsampling: output frame i repeats the nearest-lower source frame.
void upsample(FrameSource* source, int16_t* out, int64_t nIn, int64_t nOut, double step,
              int32_t monoDevice) {
    int64_t j = 0;
    int64_t lastRead = -1;
    double acc = 0.0;
    SourceFrame frame = {0.0f, 0.0f};
    for (int64_t i = 0; i < nOut; ++i) {
        if (j != lastRead) {
            frame = readFrame(source);
            lastRead = j;
        }
        writeFrame(out, i, monoDevice, 16383.0, frame);
        acc += step;
        j = static_cast<int64_t>(acc); // floor: acc is never negative
        if (j >= nIn) break;
    }
}

// Downsampling: output frame j takes the first source frame that falls on it; the last output
// frame stays silent.
void downsample(FrameSource* source, int16_t* out, int64_t nIn, int64_t nOut, double step,
                int32_t monoDevice) {
    double stepOut = 1.0 / step;
    int64_t j = 0;
    int64_t lastWritten = -1;
    double acc = 0.0;
    for (int64_t i = 0; i < nIn; ++i) {
        SourceFrame frame = readFrame(source);
        if (j != lastWritten) {
            writeFrame(out, j, monoDevice, 16383.5, frame);
            lastWritten = j;
        }
        acc += stepOut;
        j = static_cast<int64_t>(acc); // floor: acc is never negative
        if (j >= nOut - 1) break;
    }
}

// The PCM reader's frames as floats at full scale +-1.0 (16-bit: s / 32768; 8-bit:
// (byte - 128) / 128), in the device's channel count (a mono device gets the average), handed
// to the rate converter a block at a time.
int32_t convertFloatFrames(FrameSource* source, int64_t nIn, int32_t sourceRate, int32_t deviceRate,
                           int32_t monoDevice, void** samples, int32_t* byteLength) {
    const int64_t kBlock = 4096;
    float block[2 * kBlock];
    KlaWaveSink sink;
    if (!klaWaveSinkBegin(&sink, nIn, sourceRate, deviceRate, monoDevice ? 1 : 2)) return 0;
    for (int64_t at = 0; at < nIn; at += kBlock) {
        int64_t n = nIn - at < kBlock ? nIn - at : kBlock;
        for (int64_t i = 0; i < n; ++i) {
            SourceFrame frame = readFrame(source);
            // readFrame gives half scale (16-bit: s / 65534; 8-bit: (byte - 128) / 256).
            float toFull = source->eightBit ? 2.0f : 65534.0f / 32768.0f;
            float left = frame.left * toFull, right = frame.right * toFull;
            if (monoDevice) {
                block[i] = 0.5f * (left + right);
            } else {
                block[2 * i] = left;
                block[2 * i + 1] = right;
            }
        }
        if (!klaWaveSinkPut(&sink, block, n)) {
            klaWaveSinkAbort(&sink);
            return 0;
        }
    }
    return klaWaveSinkFinish(&sink, samples, byteLength);
}

// What the PCM reader was made for: format code 1, 8 or 16 bits, one or two channels.
int32_t isPlainPcm(const KlaWavFormat& format) {
    return (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           (format.channels == 1 || format.channels == 2);
}

// Everything the PCM reader does not handle goes to libsndfile, from memory.
int32_t decodeWhole(KlaBufferedReader* reader, int32_t deviceRate, int32_t deviceChannels,
                    int64_t maxWaveBytes, void** samples, int32_t* byteLength) {
    if (reader->memory)
        return klaDecodeWavFamily(reader->memory, static_cast<int32_t>(reader->fileSize),
                                  deviceRate, deviceChannels, maxWaveBytes, samples, byteLength);
    if (reader->fileSize >= INT32_MAX) {
        klaLoadErrorSet("the file is 2 GiB or larger");
        return 0;
    }
    uint8_t* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(reader->fileSize) + 1));
    if (!data || rtFileReadAt(reader->file, 0, data, reader->fileSize) != reader->fileSize) {
        klaLoadErrorSet(data ? "the file could not be read" : "out of memory");
        free(data);
        return 0;
    }
    int32_t ok = klaDecodeWavFamily(data, static_cast<int32_t>(reader->fileSize), deviceRate,
                                    deviceChannels, maxWaveBytes, samples, byteLength);
    free(data);
    return ok;
}

// Parses and converts the file open in `reader`, which it leaves at an unspecified position.
int32_t convertReader(KlaBufferedReader* reader, int32_t deviceRate, int32_t deviceBits,
                      int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                      int32_t* byteLength) {
    if (!samples || !byteLength || deviceRate <= 0 || deviceBits != 16 || deviceChannels < 1)
        return 0;
    KlaWavFormat format;
    if (!klaParseWavReader(reader, &format) || !isPlainPcm(format)) {
        int32_t monoOrStereo = deviceChannels == 1 ? 1 : 2;
        return decodeWhole(reader, deviceRate, monoOrStereo, maxWaveBytes, samples, byteLength);
    }
    if (format.blockAlign == 0 || format.sampleRate == 0) {
        klaLoadErrorSet("the WAV file's format chunk is damaged (block align or rate 0)");
        return 0;
    }

    // Only whole frames the file really holds: a data size claiming more (an interrupted
    // recording) must not make us allocate for bytes that are not there.
    int64_t present = format.fileSize - format.dataStart;
    int64_t dataBytes = format.dataSize < present ? format.dataSize : present;
    int64_t nIn = dataBytes / format.blockAlign;

    double step = static_cast<double>(format.sampleRate) / deviceRate;
    double outFrames = nearbyint(static_cast<double>(nIn) * (1.0 / step));
    int32_t monoDevice = deviceChannels == 1;
    int64_t frameBytes = deviceBits / 8 * static_cast<int64_t>(monoDevice ? 1 : deviceChannels);
    // Less than one output frame would be an empty wave, which no handle can use.
    if (!(outFrames >= 1.0)) {
        klaLoadErrorSet("the WAV file holds less than one sample frame at the device's rate");
        return 0;
    }
    if (outFrames * frameBytes > INT32_MAX || outFrames * frameBytes > maxWaveBytes) {
        klaLoadErrorTooLong(maxWaveBytes);
        return 0;
    }
    FrameSource source;
    source.reader = reader;
    source.eightBit = format.bitsPerSample == 8;
    source.stereo = format.channels == 2;
    klaReaderSeek(reader, format.dataStart);

    // Another rate with the default converter: the frames as floats through libsoxr.
    if (format.sampleRate != static_cast<uint32_t>(deviceRate) &&
        klaRateConverter() != KLA_RATECONVERTER_PICK && frameBytes <= 4) {
        return convertFloatFrames(&source, nIn, static_cast<int32_t>(format.sampleRate), deviceRate,
                                  monoDevice, samples, byteLength);
    }

    int64_t nOut = static_cast<int64_t>(outFrames);
    int64_t length = nOut * frameBytes;
    int16_t* out = static_cast<int16_t*>(calloc(static_cast<size_t>(length), 1));
    if (!out) {
        klaLoadErrorSet("out of memory");
        return 0;
    }
    if (nIn <= nOut) {
        upsample(&source, out, nIn, nOut, step, monoDevice);
    } else {
        downsample(&source, out, nIn, nOut, step, monoDevice);
    }
    *samples = out;
    *byteLength = static_cast<int32_t>(length);
    return 1;
}

} // namespace

int32_t convertWav(const char* fileName, int32_t deviceRate, int32_t deviceBits,
                   int32_t deviceChannels, void** samples, int32_t* byteLength) {
    KlaBufferedReader reader;
    if (!klaReaderOpen(&reader, fileName)) {
        klaLoadErrorForFile(fileName);
        return 0;
    }
    int32_t ok = convertReader(&reader, deviceRate, deviceBits, deviceChannels, INT32_MAX, samples,
                               byteLength);
    klaReaderClose(&reader);
    return ok;
}

int32_t klaConvertDecodedWav(int32_t file, int32_t deviceRate, int32_t deviceChannels,
                             int64_t maxWaveBytes, const char* noSound, void** samples,
                             int32_t* byteLength) {
    // The decoders write a canonical header, all zero when not a single frame decoded.
    int64_t length = rtFileLength(file);
    if (length >= 0 && length <= KLA_WAV_HEADER_BYTES) {
        klaLoadErrorSet("%s", noSound);
        return 0;
    }
    KlaBufferedReader reader;
    if (length < 0 || !klaReaderAttach(&reader, file)) {
        klaLoadErrorSet(length < 0 ? "the decoded sound could not be read back"
                                   : "out of memory (no buffer to read the decoded sound)");
        return 0;
    }
    int32_t ok =
        convertReader(&reader, deviceRate, 16, deviceChannels, maxWaveBytes, samples, byteLength);
    klaReaderClose(&reader);
    if (!ok) klaLoadErrorSetIfEmpty("the decoded sound could not be converted");
    return ok;
}

int32_t klaConvertWavMemory(const uint8_t* data, int32_t size, int32_t deviceRate,
                            int32_t deviceChannels, int64_t maxWaveBytes, void** samples,
                            int32_t* byteLength) {
    KlaBufferedReader reader;
    if (!klaReaderAttachMemory(&reader, data, size)) {
        klaLoadErrorSet("out of memory");
        klaReaderClose(&reader);
        return 0;
    }
    int32_t ok =
        convertReader(&reader, deviceRate, 16, deviceChannels, maxWaveBytes, samples, byteLength);
    klaReaderClose(&reader);
    return ok;
}
