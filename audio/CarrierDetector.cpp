/*
 * Turns samples into a level and successive levels into an on/off detect, whose quiet count
 * assumes one Update for each frame, in order.
 */
#include "audio/CarrierDetector.h"

#include <algorithm>
#include <cmath>

namespace audio {

// Rounds the hold up to whole frames: 100 ms at 20 ms a frame gives 119 / 20 = 5, and a hold of 0
// still takes one.
CarrierDetector::CarrierDetector(double thresholdDb, int holdMs, int frameMs)
    : mThresholdDb(thresholdDb), mHoldFrames(std::max(1, (holdMs + frameMs - 1) / frameMs)) {}

bool CarrierDetector::Update(double levelDb) {
    if (levelDb >= mThresholdDb) {
        mOn = true;
        mQuietFrames = 0;
    } else if (mOn && levelDb < mThresholdDb - kHysteresisDb) {
        if (++mQuietFrames >= mHoldFrames) {
            mOn = false;
            mQuietFrames = 0;
        }
    } else {
        // The band just below the threshold restarts the count, so only consecutive quiet frames
        // switch the detect off.
        mQuietFrames = 0;
    }
    return mOn;
}

void CarrierDetector::Reset() {
    mOn = false;
    mQuietFrames = 0;
}

double CarrierDetector::LevelDb(const short* samples, int count) {
    if (count <= 0)
        return kFloorDb;
    double sum = 0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / count);
    if (rms <= 0)
        return kFloorDb;
    // +3.01 dB: a full-scale sine's RMS is 1/sqrt(2) of full scale.
    return std::clamp(20.0 * std::log10(rms * std::sqrt(2.0) / 32768.0), kFloorDb, 0.0);
}

} // namespace audio
