/*
 * Builds the encoded test inputs on demand and caches them by kind name. A WAV source is
 * synthesized from a known signal with sox, then run through lame or oggenc, and each fixture
 * keeps that source signal, its rate and its channel count so tests can compare decoded output
 * against it. All files go into one scratch directory made on first use and removed at process
 * exit. Fixtures built from others ask for them through encodedFixture, so each intermediate file
 * is made once. A failed tool leaves an empty path, which callers check before use.
 */
#include <math.h>
#include <stdlib.h>

#include <map>

#include "tests/loaders/fixtures.h"

namespace {

// Empty until scratchDir first creates it; every fixture file is written below this directory.
std::string scratch;
// Cache keyed by kind; failed builds are stored too, so a missing encoder is not run again for the
// same kind.
std::map<std::string, EncodedFixture> made;

void removeScratch() {
    removeTree(scratch);
}

const std::string& scratchDir() {
    // The directory and its atexit removal are set up together, so the files are removed when the
    // process ends.
    if (scratch.empty()) {
        scratch = makeScratchDir();
        atexit(removeScratch);
    }
    return scratch;
}

EncodedFixture sourceWav(const std::string& name, int32_t rate, int32_t channels, int32_t frames) {
    EncodedFixture f;
    f.rate = rate;
    f.channels = channels;
    // The chirp peaks at 20000; every channel after the first is 0.8 times the first, which the
    // mono-device mix test relies on.
    f.source = chirpSignal(rate, channels, frames, 20000);
    f.path = soxWav(scratchDir(), name, rate, channels, 16, f.source);
    return f;
}

// A steady 441 Hz tone of exactly 441 periods: looped, it runs on without a seam.
EncodedFixture toneWav(const std::string& name) {
    EncodedFixture f;
    f.rate = 44100;
    f.channels = 2;
    for (int32_t i = 0; i < 44100; ++i) {
        // A period of 100 samples at 44100 Hz is 441 Hz, and 44100 frames hold exactly 441
        // periods, so the last sample leads straight back into the first.
        int32_t v = static_cast<int32_t>(lrint(12000.0 * sin(2.0 * M_PI * i / 100.0)));
        f.source.push_back(v);
        f.source.push_back(v);
    }
    f.path = soxWav(scratchDir(), name, f.rate, f.channels, 16, f.source);
    return f;
}

// Runs an encoder on the source file; `tool` is followed by the input and output arguments.
EncodedFixture encode(const EncodedFixture& from, const std::string& name,
                      const std::string& tool) {
    EncodedFixture f = from;
    f.path = scratchDir() + "/" + name;
    // oggenc takes the output through -o before the input, while lame takes input then output;
    // both paths are single-quoted for the shell.
    bool ogg = tool.compare(0, 6, "oggenc") == 0;
    std::string in = "'" + from.path + "'", out = "'" + f.path + "'";
    std::string line = ogg ? tool + " -o " + out + " " + in : tool + " " + in + " " + out;
    // An empty source path (its WAV was not made) or a nonzero exit clears the path, marking the
    // fixture unavailable.
    if (from.path.empty() || !runTool(line)) f.path.clear();
    return f;
}

void putSyncsafe(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Syncsafe form: 7 bits per byte, most significant first, top bit clear; 300 becomes 0, 0, 2,
    // 44 since 300 = 2 * 128 + 44.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>((v >> (7 * (3 - i))) & 0x7F);
}

// An ID3v2.3 tag whose private frame carries whole MP3 frames of another rate, so that only a
// reader that passes over the tag gets the right rate; then the real stream.
EncodedFixture taggedMp3() {
    EncodedFixture cbr = encodedFixture("cbr.mp3");
    EncodedFixture decoy = encodedFixture("mono22.mp3");
    // The result keeps the source, rate and channels of cbr.mp3, because the audio after the tag
    // is that stream.
    EncodedFixture f = cbr;
    if (cbr.path.empty() || decoy.path.empty()) {
        f.path.clear();
        return f;
    }
    std::vector<uint8_t> decoyBytes = readBytes(decoy.path);
    // A zero-terminated owner string opens the private frame, then the decoy file repeats until
    // the body reaches 300000 bytes, so the real audio starts past that offset.
    std::vector<uint8_t> body = {'w', 'i', 'e', 's', 'e', 'n', 0};
    while (body.size() < 300000) body.insert(body.end(), decoyBytes.begin(), decoyBytes.end());
    // A 10-byte ID3 header (version 3, size filled in later) and a 10-byte PRIV frame header whose
    // size at bytes 14 to 17 is plain big-endian, not syncsafe.
    std::vector<uint8_t> tag = {'I', 'D', '3', 3,   0, 0, 0, 0, 0, 0,
                                'P', 'R', 'I', 'V', 0, 0, 0, 0, 0, 0};
    uint32_t frameSize = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) tag[14 + i] = static_cast<uint8_t>(frameSize >> (8 * (3 - i)));
    tag.insert(tag.end(), body.begin(), body.end());
    // The tag size excludes its own 10-byte header and is written before the MP3 stream is
    // appended, so the stream is not counted.
    putSyncsafe(tag, 6, static_cast<uint32_t>(tag.size() - 10));
    std::vector<uint8_t> stream = readBytes(cbr.path);
    tag.insert(tag.end(), stream.begin(), stream.end());
    f.path = scratchDir() + "/id3.mp3";
    writeBytes(f.path, tag);
    return f;
}

EncodedFixture makeFixture(const std::string& kind) {
    // 26460 frames at 44100 Hz and 13230 at 22050 Hz are both 0.6 s; exact.wav is 16384 frames,
    // four 4096-frame blocks.
    const int32_t frames44 = 26460, frames22 = 13230; // 0.6 s
    if (kind == "stereo44.wav") return sourceWav(kind, 44100, 2, frames44);
    if (kind == "mono22.wav") return sourceWav(kind, 22050, 1, frames22);
    if (kind == "exact.wav") return sourceWav(kind, 44100, 1, 4 * 4096);
    if (kind == "three.wav") return sourceWav(kind, 32000, 3, 9600);
    if (kind == "cbr.mp3")
        return encode(encodedFixture("stereo44.wav"), kind, "lame --quiet -b 128");
    if (kind == "vbr.mp3") return encode(encodedFixture("stereo44.wav"), kind, "lame --quiet -V 4");
    if (kind == "notag.mp3") {
        // lame's -t leaves out the info frame, giving a file without the encoder tag.
        return encode(encodedFixture("stereo44.wav"), kind, "lame --quiet -t -b 128");
    }
    if (kind == "tone44.wav") return toneWav(kind);
    if (kind == "tone.mp3")
        return encode(encodedFixture("tone44.wav"), kind, "lame --quiet -b 192");
    if (kind == "mono22.mp3") {
        return encode(encodedFixture("mono22.wav"), kind,
                      "lame --quiet -b 64 -m m --resample 22.05");
    }
    if (kind == "id3.mp3") return taggedMp3();
    if (kind == "stereo.ogg") return encode(encodedFixture("stereo44.wav"), kind, "oggenc -Q -q 4");
    if (kind == "mono22.ogg") return encode(encodedFixture("mono22.wav"), kind, "oggenc -Q -q 4");
    if (kind == "three.ogg") return encode(encodedFixture("three.wav"), kind, "oggenc -Q -q 4");
    if (kind == "exact.ogg") return encode(encodedFixture("exact.wav"), kind, "oggenc -Q -q 4");
    // An unknown kind yields a default fixture, whose path is empty.
    return EncodedFixture();
}

} // namespace

const EncodedFixture& encodedFixture(const std::string& kind) {
    auto found = made.find(kind);
    if (found != made.end()) return found->second;
    // Built before the map entry exists; makeFixture may insert other kinds recursively, and
    // std::map keeps earlier references valid through those inserts.
    EncodedFixture f = makeFixture(kind);
    return made[kind] = f;
}
