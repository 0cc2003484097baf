#include "audio/OpusEncoder.h"

#include "audio/AudioFrame.h"

#include <opus/opus.h>

namespace audio {

FrameOpusEncoder::FrameOpusEncoder() {
    int error = OPUS_OK;
    mEncoder = opus_encoder_create(kCaptureRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !mEncoder) {
        mEncoder = nullptr;
        return;
    }
    opus_encoder_ctl(mEncoder, OPUS_SET_BITRATE(kOpusBitRate));
    // Variable within bounds: fewer bits for the squelch's silence, and no burst over the cap.
    opus_encoder_ctl(mEncoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(mEncoder, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(mEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(mEncoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    // A small computer beside the radio: half the effort costs little quality for voice.
    opus_encoder_ctl(mEncoder, OPUS_SET_COMPLEXITY(5));
}

FrameOpusEncoder::~FrameOpusEncoder() {
    if (mEncoder)
        opus_encoder_destroy(mEncoder);
}

QByteArray FrameOpusEncoder::Encode(const short* samples) {
    if (!mEncoder)
        return {};
    unsigned char packet[kOpusMaxBytes];
    const opus_int32 bytes = opus_encode(mEncoder, samples, kFrameSamples, packet, kOpusMaxBytes);
    if (bytes <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(packet), bytes);
}

void FrameOpusEncoder::Reset() {
    if (mEncoder)
        opus_encoder_ctl(mEncoder, OPUS_RESET_STATE);
}

} // namespace audio
