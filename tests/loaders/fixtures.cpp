/*
 * Shared helpers for loader tests: scratch directories, whole-file byte reading and writing, quiet
 * shell tool runs, WAV writing through sox, a minimal PCM WAV reader, a chirp test signal, and
 * alignScaled, which finds where a reference signal sits inside decoded PCM and how far the two
 * differ. A test typically makes a source with chirpSignal, writes it with soxWav, encodes and
 * decodes it, reads the result with readPcmWav and compares it with alignScaled.
 */
#include "tests/loaders/fixtures.h"

#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Taken once at start-up: tests point TMPDIR elsewhere to watch the loaders' own files.
const std::string scratchBase = [] {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return std::string(base && base[0] ? base : "/tmp");
}();

} // namespace

std::string makeScratchDir() {
    std::string pattern = scratchBase + "/wf-loaders-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable zero-terminated buffer rather
    // than the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // An empty string signals failure; callers assert on it.
    if (!mkdtemp(buffer.data())) return "";
    return buffer.data();
}

void removeTree(const std::string& dir) {
    // Paths of five characters or fewer are skipped, so an empty path from a failed makeScratchDir
    // never reaches rm -rf.
    if (dir.size() > 5) runTool("rm -rf '" + dir + "'");
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* entry = readdir(d)) {
        // strcmp is nonzero for both only when the name is neither . nor .., the two entries every
        // listing includes.
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
            names.push_back(entry->d_name);
        }
    }
    closedir(d);
    return names;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    // An empty vector still creates or truncates the file to zero length.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

bool runTool(const std::string& commandLine) {
    std::string quiet = commandLine + " >/dev/null 2>&1";
    // Output is discarded; success means the shell returned status 0.
    return system(quiet.c_str()) == 0;
}

std::string soxWav(const std::string& dir, const std::string& name, int32_t rate, int32_t channels,
                   int32_t bits, const std::vector<int32_t>& samples) {
    std::vector<uint8_t> raw;
    for (int32_t s : samples) {
        raw.push_back(static_cast<uint8_t>(s));
        // Samples are packed little-endian: low byte first, and for 16 bits the high byte next, so
        // -2 becomes 0xFE, 0xFF; 8-bit keeps only the low byte.
        if (bits == 16) raw.push_back(static_cast<uint8_t>(s >> 8));
    }
    std::string rawPath = dir + "/" + name + ".raw";
    std::string wavPath = dir + "/" + name;
    writeBytes(rawPath, raw);
    char line[1024];
    // -L reads the raw bytes as little-endian and -D turns off dithering, so the WAV holds the
    // given samples unchanged; 8-bit is unsigned, other widths signed.
    snprintf(line, sizeof line, "sox -D -t raw -r %d -e %s -b %d -c %d -L '%s' -t wav '%s'", rate,
             bits == 8 ? "unsigned" : "signed", bits, channels, rawPath.c_str(), wavPath.c_str());
    bool ok = runTool(line);
    // The raw file is removed whether or not sox succeeded; a failure returns an empty path.
    remove(rawPath.c_str());
    return ok ? wavPath : "";
}

namespace {

uint32_t le32(const uint8_t* p) {
    // The top byte is widened to uint32_t first so shifting it by 24 cannot reach an int's sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

PcmWav readPcmWav(const std::string& path) {
    PcmWav wav;
    std::vector<uint8_t> b = readBytes(path);
    // Anything that is not RIFF/WAVE returns a PcmWav with no samples, including an all-zero
    // 44-byte header.
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) {
        return wav;
    }
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t size = le32(&b[at + 4]);
        const uint8_t* body = &b[at + 8];
        size_t have = b.size() - (at + 8);
        // In the fmt chunk the format code is at offset 0, channels at 2, rate at 4 and bits per
        // sample at 14.
        if (!memcmp(&b[at], "fmt ", 4) && size >= 16 && have >= 16) {
            wav.formatCode = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = static_cast<int32_t>(le32(body + 4));
            wav.bits = le16(body + 14);
        } else if (!memcmp(&b[at], "data", 4)) {
            // The data size is clipped to the bytes actually present, so a header that claims more
            // than the file holds still reads.
            size_t n = size < have ? size : have;
            if (wav.bits == 8) {
                // 8-bit samples are stored as their unsigned values 0 to 255, not recentred.
                for (size_t i = 0; i < n; ++i) wav.samples.push_back(body[i]);
            } else {
                for (size_t i = 0; i + 1 < n; i += 2) {
                    wav.samples.push_back(static_cast<int16_t>(le16(body + i)));
                }
            }
            // Only the first data chunk is read.
            break;
        }
        // Chunks are padded to an even size: a 17-byte chunk moves the position by 8 + 17 + 1 =
        // 26.
        at += 8 + size + (size & 1);
    }
    return wav;
}

std::vector<int32_t> chirpSignal(int32_t rate, int32_t channels, int32_t frames, int32_t peak) {
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    double phase = 0.0;
    for (int32_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double frequency = 220.0 + 1500.0 * t; // rising, so no two stretches look alike
        // Phase is accumulated per sample, so the rising frequency bends smoothly without jumps.
        phase += 2.0 * M_PI * frequency / rate;
        // The amplitude swells between 0.2 and 1.0 of peak at 1.3 Hz.
        double swell = 0.6 + 0.4 * sin(2.0 * M_PI * 1.3 * t);
        double v = peak * swell * sin(phase);
        for (int32_t c = 0; c < channels; ++c) {
            out.push_back(static_cast<int32_t>(lrint(c == 0 ? v : 0.8 * v)));
        }
    }
    return out;
}

namespace {

// Relative RMS error of `decoded` against scale * `reference` at one lag, over the first
// `frames` reference frames.
double errorAt(const std::vector<int16_t>& decoded, int32_t decodedChannels, int32_t channel,
               const std::vector<int32_t>& reference, int32_t referenceChannels, int32_t refChannel,
               double scale, size_t lag, size_t frames) {
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double r = reference[i * referenceChannels + refChannel] * scale;
        double d = decoded[(lag + i) * decodedChannels + channel];
        error += (d - r) * (d - r);
        signal += r * r;
    }
    // A silent reference scores 1e9 so it never wins a comparison.
    return signal > 0 ? sqrt(error / signal) : 1e9;
}

} // namespace

Alignment alignScaled(const std::vector<int16_t>& decoded, int32_t decodedChannels, int32_t channel,
                      const std::vector<int32_t>& reference, int32_t referenceChannels,
                      double scale, int32_t maxLag) {
    Alignment best;
    size_t refFrames = reference.size() / referenceChannels;
    size_t decFrames = decoded.size() / decodedChannels;
    // A reference with fewer channels is compared on its first channel, e.g. a mono source against
    // both channels of a stereo decode.
    int32_t refChannel = channel < referenceChannels ? channel : 0;
    // The lag is found on the opening stretch (the chirp never repeats), then the whole
    // reference, to its last frame, is measured there.
    size_t probe = refFrames < 4096 ? refFrames : 4096;
    double bestProbe = 1e9;
    for (int32_t lag = 0; lag <= maxLag; ++lag) {
        // Larger lags fit even less, so the search stops at the first lag where the whole
        // reference no longer fits; if none fits, best.lag keeps its initial value.
        if (lag + refFrames > decFrames) break;
        double e = errorAt(decoded, decodedChannels, channel, reference, referenceChannels,
                           refChannel, scale, static_cast<size_t>(lag), probe);
        // Strictly smaller only, so on a tie the earliest lag is kept.
        if (e < bestProbe) {
            bestProbe = e;
            best.lag = lag;
        }
    }
    if (best.lag >= 0) {
        // The final error covers the whole reference at the chosen lag, not just the probe.
        best.relativeError =
            errorAt(decoded, decodedChannels, channel, reference, referenceChannels, refChannel,
                    scale, static_cast<size_t>(best.lag), refFrames);
    }
    return best;
}
