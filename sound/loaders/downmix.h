// Bringing any number of channels to the device's one or two. More than two channels are
// mixed down with the usual coefficients (ITU-R BS.775): front left and right at full level,
// centre and surrounds at -3 dB into both sides or their own side, the LFE channel left out;
// the result is scaled so that a full-scale file cannot clip. Stereo to mono is the average of
// the two channels, mono to stereo a copy.
#pragma once
#include <stdint.h>

// Where a channel is meant to sound. From FRONT_LEFT to SIDE_RIGHT in the order of
// WAVE_FORMAT_EXTENSIBLE's channel mask bits, which is also WAV's default channel order: the
// loaders count on it.
enum KlaSpeaker {
    KLA_SPEAKER_OTHER = 0, // no known position: into both sides at -3 dB
    KLA_SPEAKER_MONO,
    KLA_SPEAKER_FRONT_LEFT,
    KLA_SPEAKER_FRONT_RIGHT,
    KLA_SPEAKER_FRONT_CENTER,
    KLA_SPEAKER_LFE,
    KLA_SPEAKER_BACK_LEFT,
    KLA_SPEAKER_BACK_RIGHT,
    KLA_SPEAKER_FRONT_LEFT_OF_CENTER,
    KLA_SPEAKER_FRONT_RIGHT_OF_CENTER,
    KLA_SPEAKER_BACK_CENTER,
    KLA_SPEAKER_SIDE_LEFT,
    KLA_SPEAKER_SIDE_RIGHT,
};

// Most channels a file may have.
#define KLA_MAX_CHANNELS 64

// The positions of `channels` channels in the order a format uses when it names none:
// order 0 is WAV's (and FLAC's and AIFF's as written by sound tools: L R C LFE BL BR ... after
// the WAVE_FORMAT_EXTENSIBLE mask bits), order 1 is Vorbis's and Opus's (L C R ... LFE last).
#define KLA_ORDER_WAV 0
#define KLA_ORDER_VORBIS 1
void klaDefaultSpeakers(int32_t channels, int32_t order, int32_t* speakers);

// Gains of each of `channels` source channels into the left and the right output (stereo
// device), scaled so that neither side can pass full scale.
void klaDownmixGains(int32_t channels, const int32_t* speakers, float* leftGains,
                     float* rightGains);

// Mixes `frames` interleaved frames of `channels` channels into `outChannels` (1 or 2)
// channels. Mono and stereo sources ignore the gains (copy, or the average for a mono
// device). `out` may be `in` when outChannels <= channels.
void klaDownmix(const float* in, int64_t frames, int32_t channels, const float* leftGains,
                const float* rightGains, int32_t outChannels, float* out);
