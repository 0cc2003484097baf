// Writes one key of a settings file over and over, alternating two values, until killed.
// The crash test kills it at random moments and looks at what is left on disk.
//
//   velmo-ini-writer FILE

#include "platform/IniFile.h"

#include <QString>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    IniFile ini(QString::fromLocal8Bit(argv[1]));
    const QString values[2] = {QString(4000, QLatin1Char('a')), QString(6000, QLatin1Char('b'))};
    for (unsigned i = 0;; ++i)
        ini.WriteString(QStringLiteral("Allgemein"), QStringLiteral("Wert"), values[i % 2]);
}
