#pragma once

namespace audio {

// The level of one frame, and from a run of them whether a signal holds the channel. With the
// radio's squelch set its output is quiet until a signal opens it: a frame at or above the
// threshold switches the detect on at once; it goes off when the level has stayed below the
// threshold less the hysteresis for the hold time, so a dip between syllables, or a level
// that hovers at the threshold, does not make it flicker.
class CarrierDetector {
public:
    static constexpr double kHysteresisDb = 3.0;
    static constexpr double kFloorDb = -100.0;

    CarrierDetector(double thresholdDb, int holdMs, int frameMs);

    // The frame's level and the detect after it.
    bool Update(double levelDb);
    bool On() const { return mOn; }
    void Reset();

    // RMS in dBFS, a full-scale sine 0 (AES17), silence kFloorDb.
    static double LevelDb(const short* samples, int count);

private:
    double mThresholdDb;
    int mHoldFrames;
    bool mOn = false;
    int mQuietFrames = 0;
};

} // namespace audio
