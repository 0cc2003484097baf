/*
 * Upper-cases ASCII text and picks the wanted part out of reply lines. The capture string belongs
 * to the caller and lives across calls, so a later line can replace or extend what earlier ones
 * left.
 */
#include "device/ReplyCapture.h"

QString UpperAscii(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

void CaptureStep(const QString& command, const QString& selector, const QString& line,
                 QString& capture) {
    static const QString kSeparator = QStringLiteral("\n\r");
    if (command == QLatin1String("I")) {
        if (selector == QLatin1String("V")) {
            if (line.startsWith(QLatin1String("V:")))
                capture = line.mid(2);
        } else if (selector == QLatin1String("F")) {
            if (line.startsWith(QLatin1String("F:"))) {
                // F:144.0125 becomes 144012,5: kHz with a decimal comma.
                QString digits = line.mid(2);
                // Without its dot 144.0125 is 1440125, which splits into 144012 and 5. The split
                // relies on seven digits; with another count the two parts would overlap or leave
                // digits out.
                digits.remove(QLatin1Char('.'));
                capture = digits.left(6) + QLatin1Char(',') + digits.right(1);
            }
        } else if (selector == QLatin1String("ALLES")) {
            capture += line + kSeparator;
        }
    } else if (command == QLatin1String("L")) {
        capture += line + kSeparator;
    }
}
