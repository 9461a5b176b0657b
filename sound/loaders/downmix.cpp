/*
 * Maps each source channel to a speaker position, turns those positions into left and right gains,
 * and mixes interleaved float frames down to one or two output channels. klaDefaultSpeakers fills
 * the positions from the format's default channel order. klaDownmixGains then gives per-channel
 * gains, using ITU-style coefficients scaled down so that neither side can pass full scale.
 * klaDownmix applies those gains frame by frame. The gains only matter for sources of three or
 * more channels: mono and stereo sources are copied or averaged directly.
 */
#include "sound/loaders/downmix.h"

namespace {

// 1/sqrt(2) in amplitude, about -3 dB: a channel sent to both sides at this gain keeps the same
// total power as one sent to a single side at 1.0.
const float kMinus3dB = 0.70710678f;

// Fixed tables cover 8, 7, 5 and 4 channels. Any other count takes positions in speaker-list order
// from FRONT_LEFT, so 6 channels give FL FR FC LFE BL BR, 3 give FL FR FC, and 2 give FL FR.
void wavOrder(int32_t channels, int32_t* speakers) {
    // 7.1 and 6.1 as sound tools write them: the sides follow the LFE's group.
    static const int32_t kSevenOne[8] = {KLA_SPEAKER_FRONT_LEFT,   KLA_SPEAKER_FRONT_RIGHT,
                                         KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_LFE,
                                         KLA_SPEAKER_BACK_LEFT,    KLA_SPEAKER_BACK_RIGHT,
                                         KLA_SPEAKER_SIDE_LEFT,    KLA_SPEAKER_SIDE_RIGHT};
    static const int32_t kSixOne[7] = {
        KLA_SPEAKER_FRONT_LEFT,  KLA_SPEAKER_FRONT_RIGHT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_LFE,
        KLA_SPEAKER_BACK_CENTER, KLA_SPEAKER_SIDE_LEFT,   KLA_SPEAKER_SIDE_RIGHT};
    static const int32_t kFive[5] = {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_RIGHT,
                                     KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_BACK_LEFT,
                                     KLA_SPEAKER_BACK_RIGHT};
    static const int32_t kQuad[4] = {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_RIGHT,
                                     KLA_SPEAKER_BACK_LEFT, KLA_SPEAKER_BACK_RIGHT};
    const int32_t* table = nullptr;
    if (channels == 8) table = kSevenOne;
    if (channels == 7) table = kSixOne;
    if (channels == 5) table = kFive;
    if (channels == 4) table = kQuad;
    // Otherwise WAVE_FORMAT_EXTENSIBLE's speaker order, the order of the speaker list itself.
    const int32_t known = KLA_SPEAKER_SIDE_RIGHT - KLA_SPEAKER_FRONT_LEFT + 1;
    for (int32_t c = 0; c < channels; ++c) {
        if (table) {
            speakers[c] = table[c];
        } else {
            speakers[c] = c < known ? KLA_SPEAKER_FRONT_LEFT + c : KLA_SPEAKER_OTHER;
        }
    }
}

// Row channels - 1 holds the layout, and only its first `channels` entries are read. With more
// than 8 channels, every channel becomes OTHER.
void vorbisOrder(int32_t channels, int32_t* speakers) {
    static const int32_t kOrders[8][8] = {
        {KLA_SPEAKER_MONO},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_RIGHT},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_FRONT_RIGHT},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_RIGHT, KLA_SPEAKER_BACK_LEFT,
         KLA_SPEAKER_BACK_RIGHT},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_FRONT_RIGHT,
         KLA_SPEAKER_BACK_LEFT, KLA_SPEAKER_BACK_RIGHT},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_FRONT_RIGHT,
         KLA_SPEAKER_BACK_LEFT, KLA_SPEAKER_BACK_RIGHT, KLA_SPEAKER_LFE},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_FRONT_RIGHT,
         KLA_SPEAKER_SIDE_LEFT, KLA_SPEAKER_SIDE_RIGHT, KLA_SPEAKER_BACK_CENTER, KLA_SPEAKER_LFE},
        {KLA_SPEAKER_FRONT_LEFT, KLA_SPEAKER_FRONT_CENTER, KLA_SPEAKER_FRONT_RIGHT,
         KLA_SPEAKER_SIDE_LEFT, KLA_SPEAKER_SIDE_RIGHT, KLA_SPEAKER_BACK_LEFT,
         KLA_SPEAKER_BACK_RIGHT, KLA_SPEAKER_LFE}};
    for (int32_t c = 0; c < channels; ++c)
        speakers[c] = channels <= 8 ? kOrders[channels - 1][c] : KLA_SPEAKER_OTHER;
}

// Left and right channels go only to their own side. LFE goes nowhere. BACK_CENTER splits 0.5 and
// 0.5. Centre, mono, OTHER and any unlisted value fall to the default and go to both sides at -3
// dB.
void speakerGains(int32_t speaker, float* left, float* right) {
    switch (speaker) {
    case KLA_SPEAKER_FRONT_LEFT:
        *left = 1.0f, *right = 0.0f;
        break;
    case KLA_SPEAKER_FRONT_RIGHT:
        *left = 0.0f, *right = 1.0f;
        break;
    case KLA_SPEAKER_LFE:
        *left = 0.0f, *right = 0.0f;
        break;
    case KLA_SPEAKER_BACK_LEFT:
    case KLA_SPEAKER_SIDE_LEFT:
    case KLA_SPEAKER_FRONT_LEFT_OF_CENTER:
        *left = kMinus3dB, *right = 0.0f;
        break;
    case KLA_SPEAKER_BACK_RIGHT:
    case KLA_SPEAKER_SIDE_RIGHT:
    case KLA_SPEAKER_FRONT_RIGHT_OF_CENTER:
        *left = 0.0f, *right = kMinus3dB;
        break;
    case KLA_SPEAKER_BACK_CENTER:
        *left = 0.5f, *right = 0.5f;
        break; // both surrounds' -3 dB
    default:
        *left = kMinus3dB, *right = kMinus3dB;
        break; // centre, mono, unknown
    }
}

} // namespace

void klaDefaultSpeakers(int32_t channels, int32_t order, int32_t* speakers) {
    if (channels == 1) {
        speakers[0] = KLA_SPEAKER_MONO;
    } else if (order == KLA_ORDER_VORBIS) {
        vorbisOrder(channels, speakers);
    } else {
        wavOrder(channels, speakers);
    }
}

// Example for WAV 5.1 (FL FR FC LFE BL BR): left gains are 1, 0, 0.707, 0, 0.707, 0, so leftSum is
// 2.414 and rightSum is the same. The scale is then 0.414, which gives FL 0.414 and FC and BL
// 0.293 each.
void klaDownmixGains(int32_t channels, const int32_t* speakers, float* leftGains,
                     float* rightGains) {
    float leftSum = 0.0f, rightSum = 0.0f;
    for (int32_t c = 0; c < channels; ++c) {
        speakerGains(speakers[c], &leftGains[c], &rightGains[c]);
        leftSum += leftGains[c];
        rightSum += rightGains[c];
    }
    // The loudest side at full scale in every channel reaches full scale, no more.
    float sum = leftSum > rightSum ? leftSum : rightSum;
    // Sums of 1 or less are left alone, so the gains are only ever lowered. For example, FL plus
    // FR alone sums to 1 on each side and keeps a scale of 1.
    float scale = sum > 1.0f ? 1.0f / sum : 1.0f;
    for (int32_t c = 0; c < channels; ++c) {
        leftGains[c] *= scale;
        rightGains[c] *= scale;
    }
}

// Frame f is read in full into left and right before anything is written. Its outputs land at
// index f or at 2f and 2f+1, which never pass the start of frame f+1 when outChannels <= channels.
// This is why `out` may equal `in`.
void klaDownmix(const float* in, int64_t frames, int32_t channels, const float* leftGains,
                const float* rightGains, int32_t outChannels, float* out) {
    for (int64_t f = 0; f < frames; ++f) {
        const float* frame = in + f * channels;
        float left, right;
        // Mono and stereo sources do not read the gain arrays at all, so those arrays may be left
        // unfilled for them.
        if (channels == 1) {
            left = right = frame[0];
        } else if (channels == 2) {
            left = frame[0];
            right = frame[1];
        } else {
            left = right = 0.0f;
            for (int32_t c = 0; c < channels; ++c) {
                left += leftGains[c] * frame[c];
                right += rightGains[c] * frame[c];
            }
        }
        if (outChannels == 1) {
            // A mono device gets the mean of the two sides. For a stereo source this is the
            // average of its channels, and for a mono source it is the sample itself.
            out[f] = 0.5f * (left + right);
        } else {
            out[2 * f] = left;
            out[2 * f + 1] = right;
        }
    }
}
