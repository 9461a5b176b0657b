// The encoder tag in an MP3's info frame: how many samples of silence the encoder put before
// the signal and after it, so that a decoder can give back exactly the encoded samples.
#pragma once
#include <stdint.h>

// Samples by which libmad's synthesis filterbank delays its output.
#define KLA_MP3_DECODER_DELAY 529

struct KlaMp3EncoderTag {
    int64_t audioStart;      // file offset of the first audio frame, right after the info frame
    int32_t sampleRate;      // of the info frame
    int32_t samplesPerFrame; // per channel: 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
    int32_t frameCount;      // audio frames after the info frame, 0 when not given
    int32_t encoderDelay;    // samples the encoder put before the signal
    int32_t endPadding;      // samples it put after the signal
};

// Length of an ID3v2 tag starting at `bytes`, or 0 when none starts there.
int64_t klaId3v2TagLength(const uint8_t* bytes, int64_t available);

// Looks for an info frame (a Layer III frame holding "Xing" or "Info") as the first frame of
// `data`, after any ID3v2 tags, carrying an encoder tag whose checksum holds. 1 and `tag`
// filled when found; 0 otherwise.
int32_t klaMp3FindEncoderTag(const uint8_t* data, int64_t size, KlaMp3EncoderTag* tag);

// Decoded samples (per channel, counted from the first audio frame) that come before the
// first encoded sample: the encoder's delay plus the decoder's.
inline int32_t klaMp3LeadingSamples(const KlaMp3EncoderTag* tag) {
    return tag->encoderDelay + KLA_MP3_DECODER_DELAY;
}
// Decoded samples after the last encoded one; negative when the decoder stops short of it
// (the padding was shorter than the decoder's delay).
inline int32_t klaMp3TrailingSamples(const KlaMp3EncoderTag* tag) {
    return tag->endPadding - KLA_MP3_DECODER_DELAY;
}
