#pragma once

#include <QString>
#include <QStringList>

#include <array>

class IniFile;

// The scan, as section "Suchlauf" of "setvelmo.cfg" holds it ("Verweilzeit", "Auslassen").
struct ScanSettings {
    // Long enough for the unit to settle on a new channel and the squelch to open on a
    // carrier; short enough that ten memories go by in a few seconds.
    static constexpr int kDwellDefaultMs = 400;
    static constexpr int kDwellShortestMs = 50;
    static constexpr int kDwellLongestMs = 10000;

    int dwellMs = kDwellDefaultMs;
    // Index 0 to 9 for memory channels 1 to 10: passed over by a memory scan.
    std::array<bool, 10> skipped{};
    // What was wrong with the section, in German, for the log; the defaults stand instead.
    QStringList problems;

    static ScanSettings Read(const IniFile& file);
    // "3,7": the skipped channels in their order, empty for none.
    QString SkippedText() const;
};
