/*
 * Halves a frame's sample rate through a low-pass filter and packs each remaining sample into a
 * 4-bit ADPCM code. The constructor computes the filter once; Encode then filters, quantises and
 * packs sample by sample. Filter history, predicted value and step index carry over between
 * frames, so frames must come in order, with Reset before an unrelated stream.
 */
#include "audio/PlainEncoder.h"

#include "audio/AudioFrame.h"

#include <algorithm>
#include <cmath>

namespace audio {
namespace {

// IMA ADPCM's tables (the IMA's Digital Audio Doc-Pac, 1992).
constexpr std::array<int, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8,
                                             -1, -1, -1, -1, 2, 4, 6, 8};
constexpr std::array<int, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

} // namespace

PlainEncoder::PlainEncoder() {
    // A windowed sinc (Hamming) with its edge at 3.5 kHz: flat over FM voice's band, down by
    // some 50 dB from 4 kHz, where the 8 kHz samples would fold it back.
    constexpr double cutoff = 3500.0 / kCaptureRate;
    constexpr double pi = 3.14159265358979323846;
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        const double m = i - (kTaps - 1) / 2.0;
        const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * m) / (pi * m);
        const double window = 0.54 - 0.46 * std::cos(2 * pi * i / (kTaps - 1));
        mCoefficients[i] = sinc * window;
        sum += mCoefficients[i];
    }
    // Scaled to a sum of 1, so that a constant input keeps its level.
    for (double& c : mCoefficients)
        c /= sum;
}

void PlainEncoder::Reset() {
    mHistory.fill(0);
    mAt = 0;
    mPredicted = 0;
    mIndex = 0;
}

QByteArray PlainEncoder::Encode(const short* samples) {
    QByteArray out(kAdpcmBytes, '\0');
    // The state before this frame's first code is what a decoder must start from, so it is written
    // before the loop changes it.
    out[0] = char((mPredicted >> 8) & 0xff);
    out[1] = char(mPredicted & 0xff);
    out[2] = char(mIndex);
    int code = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        mHistory[mAt] = samples[i];
        mAt = (mAt + 1) % kTaps;
        if (i % 2 == 0)
            continue;
        double filtered = 0;
        // After the advance mAt points at the oldest sample, so the sum runs from oldest to
        // newest.
        for (int k = 0; k < kTaps; ++k)
            filtered += mCoefficients[k] * mHistory[(mAt + k) % kTaps];
        const int sample = std::clamp(static_cast<int>(std::lround(filtered)), -32768, 32767);

        int step = kStepTable[mIndex];
        int difference = sample - mPredicted;
        int nibble = 0;
        if (difference < 0) {
            nibble = 8;
            difference = -difference;
        }
        // Adds up the shifted steps a decoder will add, so both predictions stay equal. With step
        // 7 and difference 5: 5 >= 3 sets bit 2 and leaves 2, then 2 >= 1 sets bit 1, giving
        // nibble 3 and change 0 + 3 + 1 = 4.
        int change = step >> 3;
        if (difference >= step) {
            nibble |= 4;
            difference -= step;
            change += step;
        }
        step >>= 1;
        if (difference >= step) {
            nibble |= 2;
            difference -= step;
            change += step;
        }
        step >>= 1;
        if (difference >= step) {
            nibble |= 1;
            change += step;
        }
        mPredicted = std::clamp(mPredicted + ((nibble & 8) ? -change : change), -32768, 32767);
        mIndex = std::clamp(mIndex + kIndexTable[nibble], 0, 88);

        // i is odd here: i = 1 gives n = 0, held in code; i = 3 gives n = 1, which writes both to
        // out[4], the earlier one in the low half.
        const int n = i / 2;
        if (n % 2 == 0)
            code = nibble;
        else
            out[4 + n / 2] = char(code | (nibble << 4));
    }
    return out;
}

} // namespace audio
