#pragma once

#include <QString>
#include <QStringList>

class IniFile;

// The receive audio, as section "Ton" of "setvelmo.cfg" holds it ("Geraet", "Schwelle",
// "Haltezeit"). The command line's --audio wins over the device.
struct AudioSettings {
    // Below the radio's squelched output on a sound card's noise floor (typically -70 to
    // -90 dBFS) and well below speech (-30 to -10 dBFS).
    static constexpr double kThresholdDefault = -45.0;
    static constexpr double kThresholdLowest = -100.0;
    // Long enough to bridge a dip between syllables, short enough for a lamp to follow a
    // burst's end within a few frames.
    static constexpr int kHoldDefaultMs = 100;
    static constexpr int kHoldLongestMs = 10000;

    // An ALSA name ("default", "plughw:CARD=Device"); empty is off.
    QString device;
    double thresholdDb = kThresholdDefault;
    int holdMs = kHoldDefaultMs;
    // What was wrong with the section, in German, for the log; the defaults stand instead.
    QStringList problems;

    static AudioSettings Read(const IniFile& file);
};
