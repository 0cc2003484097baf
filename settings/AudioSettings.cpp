/*
 * Reads the [Ton] section into an AudioSettings. A value that is no number or out of range is not
 * taken over; a message naming it and the default goes into problems, so reading carries on.
 */
#include "settings/AudioSettings.h"

#include "platform/IniFile.h"
#include "settings/GeneralSettings.h"

namespace {
const QString kSchwelleFalsch =
    QStringLiteral("Schwelle=%1 in Abschnitt [Ton] ist keine Zahl von -100 bis 0 (dBFS); es "
                   "gilt %2.");
const QString kHaltezeitFalsch =
    QStringLiteral("Haltezeit=%1 in Abschnitt [Ton] ist keine Zahl von 0 bis 10000 (ms); es "
                   "gilt %2.");
} // namespace

AudioSettings AudioSettings::Read(const IniFile& file) {
    AudioSettings settings;
    settings.device = file.ReadString(kTon, kGeraetKey, QString()).trimmed();
    const QString threshold = file.ReadString(kTon, kSchwelleKey, QString()).trimmed();
    // A missing or empty key keeps the initial value without a message.
    if (!threshold.isEmpty()) {
        bool ok = false;
        // A decimal comma, as a German user may write it.
        const double value =
            QString(threshold).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        // "-42,5" arrives here as -42.5 and is taken; "3" is a number but above 0 and is reported.
        if (ok && value >= kThresholdLowest && value <= 0.0)
            settings.thresholdDb = value;
        else
            settings.problems << kSchwelleFalsch.arg(threshold).arg(kThresholdDefault);
    }
    const QString hold = file.ReadString(kTon, kHaltezeitKey, QString()).trimmed();
    if (!hold.isEmpty()) {
        bool ok = false;
        // Whole numbers only: "2.5" leaves ok false and is reported.
        const int value = hold.toInt(&ok);
        if (ok && value >= 0 && value <= kHoldLongestMs)
            settings.holdMs = value;
        else
            settings.problems << kHaltezeitFalsch.arg(hold).arg(kHoldDefaultMs);
    }
    return settings;
}
