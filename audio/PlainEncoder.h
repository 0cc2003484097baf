#pragma once

#include <QByteArray>

#include <array>

namespace audio {

// The format a page decodes in plain JavaScript, where the browser's Opus decoder is missing
// (a page over plain HTTP on a LAN address is no secure context): IMA ADPCM at 8 kHz, 4 bits a
// sample, 32 kbit/s. It decodes in a few lines with two small tables, and each frame carries
// the decoder's state, so a lost frame spoils nothing after it. (μ-law at 8 kHz would be
// 64 kbit/s before any header, over the bound per listener; ADPCM at 16 kHz likewise.)
class PlainEncoder {
public:
    PlainEncoder();
    // One frame of kFrameSamples at kCaptureRate in, its kAdpcmBytes out (see AudioFrame.h).
    QByteArray Encode(const short* samples);
    void Reset();

private:
    // 16 kHz to 8 kHz: a low-pass below 4 kHz, then every second sample.
    static constexpr int kTaps = 47;
    std::array<double, kTaps> mCoefficients{};
    std::array<double, kTaps> mHistory{};
    int mAt = 0;
    int mPredicted = 0;
    int mIndex = 0;
};

} // namespace audio
