#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <memory>

namespace audio {

// One capture for every listener: 16 kHz mono, taken in frames of 20 ms. FM voice on 2 m
// carries 300 to 3000 Hz; 16 kHz leaves ALSA's simple rate converters room below their
// aliasing and gives Opus its wideband mode. The plain format is taken down to 8 kHz.
inline constexpr int kCaptureRate = 16000;
inline constexpr int kFrameMs = 20;
inline constexpr int kFrameSamples = kCaptureRate * kFrameMs / 1000;
inline constexpr int kPlainRate = 8000;
inline constexpr int kPlainFrameSamples = kPlainRate * kFrameMs / 1000;

// The formats a page can ask for. Each frame goes out as one binary WebSocket message: the
// header below, then the payload. Big-endian, as JavaScript's DataView reads by default.
//   0  u8   format (Format)
//   1  u8   flags: bit 0 the carrier detect ("belegt"), bit 1 a gap before this frame (the
//           capture restarted or fell behind), so the player refills instead of stretching
//   2  i8   the frame's level in whole dBFS, -100 to 0 (a full-scale sine is 0)
//   3  u8   0
//   4  u32  sequence number: frames of 20 ms since the capture was first opened; one
//           missing means a frame dropped on the way
//   8  ...  payload
// Opus: one packet of 20 ms at 16 kHz, at most kOpusMaxBytes. IMA ADPCM at 8 kHz: the
// decoder's state before the frame's first sample (i16 predicted sample, u8 step index,
// u8 0), then 160 codes of 4 bits, the first in the low half of each byte. Every frame thus
// starts afresh: a lost one spoils nothing after it.
enum class Format : quint8 { Opus = 1, ImaAdpcm = 2 };
inline constexpr int kFormatCount = 2;
inline constexpr int kHeaderBytes = 8;
inline constexpr quint8 kFlagCarrier = 0x01;
inline constexpr quint8 kFlagGap = 0x02;
// 24 kbit/s on average; a packet is capped so that one frame with its header and the
// WebSocket's 2-byte header stays within 32 kbit/s.
inline constexpr int kOpusBitRate = 24000;
inline constexpr int kOpusMaxBytes = 70;
// 4 bits a sample at 8 kHz: 32 kbit/s, 36.8 with the headers.
inline constexpr int kAdpcmBytes = 4 + kPlainFrameSamples / 2;

// A frame as every listener gets it: encoded once, shared, never changed after.
struct AudioFrame {
    quint32 sequence = 0;
    // The monotonic clock (std::chrono::steady_clock) in ns when the frame's last sample was
    // read: the program's own clock, for measuring delays, never the device's pace.
    qint64 capturedNs = 0;
    double levelDb = -100.0;
    bool carrier = false;
    bool gap = false;
    // The whole message, header included, per Format (index Format - 1); empty when that
    // encoder is missing.
    std::array<QByteArray, kFormatCount> packets;

    const QByteArray& Packet(Format format) const { return packets[static_cast<int>(format) - 1]; }
};

using SharedFrame = std::shared_ptr<const AudioFrame>;

} // namespace audio
