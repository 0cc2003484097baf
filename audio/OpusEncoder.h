#pragma once

#include <QByteArray>

struct OpusEncoder;

namespace audio {

// Opus for the pages that have the browser's decoder: 16 kHz mono, 20 ms a packet, about
// kOpusBitRate, never a packet over kOpusMaxBytes.
class FrameOpusEncoder {
public:
    FrameOpusEncoder();
    ~FrameOpusEncoder();
    FrameOpusEncoder(const FrameOpusEncoder&) = delete;
    FrameOpusEncoder& operator=(const FrameOpusEncoder&) = delete;

    bool Valid() const { return mEncoder != nullptr; }
    // One frame of kFrameSamples in, its packet out; empty when the encoder failed.
    QByteArray Encode(const short* samples);
    void Reset();

private:
    OpusEncoder* mEncoder = nullptr;
};

} // namespace audio
