/*
 * Reads the scan's settings as text, so that a malformed entry can be quoted in a problem message
 * while the valid ones still count. SkippedText writes the flags back in the comma-separated form
 * that Read takes.
 */
#include "settings/ScanSettings.h"

#include "platform/IniFile.h"
#include "settings/GeneralSettings.h"

namespace {
const QString kVerweilzeitFalsch =
    QStringLiteral("Verweilzeit=%1 in Abschnitt [Suchlauf] ist keine Zahl von 50 bis 10000 "
                   "(ms); es gilt %2.");
const QString kAuslassenFalsch =
    QStringLiteral("Auslassen=%1 in Abschnitt [Suchlauf] nennt keinen Speicher von 1 bis 10; "
                   "er wird nicht ausgelassen.");
} // namespace

ScanSettings ScanSettings::Read(const IniFile& file) {
    ScanSettings settings;
    const QString dwell = file.ReadString(kSuchlauf, kVerweilzeitKey, QString()).trimmed();
    // A missing or blank entry keeps the 400 ms default without a problem; "49" or "abc" keeps it
    // too but is reported.
    if (!dwell.isEmpty()) {
        bool ok = false;
        const int value = dwell.toInt(&ok);
        if (ok && value >= kDwellShortestMs && value <= kDwellLongestMs)
            settings.dwellMs = value;
        else
            settings.problems << kVerweilzeitFalsch.arg(dwell).arg(kDwellDefaultMs);
    }
    const QString skipped = file.ReadString(kSuchlauf, kAuslassenKey, QString());
    // From "3, x,,12" only index 2 is set: the empty piece vanishes silently, while "x" and "12"
    // each add a problem.
    for (const QString& word : skipped.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString number = word.trimmed();
        if (number.isEmpty())
            continue;
        bool ok = false;
        const int memory = number.toInt(&ok);
        if (ok && memory >= 1 && memory <= 10)
            settings.skipped[static_cast<size_t>(memory - 1)] = true;
        else
            settings.problems << kAuslassenFalsch.arg(number);
    }
    return settings;
}

QString ScanSettings::SkippedText() const {
    QStringList numbers;
    for (size_t i = 0; i < skipped.size(); ++i) {
        if (skipped[i])
            numbers << QString::number(i + 1);
    }
    return numbers.join(QLatin1Char(','));
}
