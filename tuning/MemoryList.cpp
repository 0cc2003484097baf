/*
 * Recognises the memory channels "M1" to "M10" in the unit's text and sorts its list into captions
 * by channel. Both functions split with TeileText, by colon for one piece and by CR for the whole
 * list.
 */
#include "tuning/MemoryList.h"

#include "tuning/myFunktionen.h"

#include <QStringList>

int MemoryChannelOf(const QString& piece) {
    QStringList fields;
    TeileText(QLatin1Char(':'), piece, &fields);
    if (fields.isEmpty())
        return 0;

    const QString& name = fields.first();
    // The length limits keep the at() calls in range; "M01" and "M11" fall through to 0.
    if (name.size() < 2 || name.size() > 3 || name.at(0) != QLatin1Char('M'))
        return 0;
    // ASCII digits only, compared as characters: other scripts' digits name no channel.
    if (name.size() == 2) {
        const QChar digit = name.at(1);
        return digit >= QLatin1Char('1') && digit <= QLatin1Char('9') ? digit.unicode() - '0' : 0;
    }
    return name.at(1) == QLatin1Char('1') && name.at(2) == QLatin1Char('0') ? 10 : 0;
}

MemoryCaptions ParseMemoryList(const QString& capture) {
    MemoryCaptions captions;
    QStringList pieces;
    TeileText(QLatin1Char('\r'), capture, &pieces);
    for (const QString& piece : pieces) {
        const int channel = MemoryChannelOf(piece);
        // "M3:144.5000" lands at index 2.
        if (channel != 0)
            captions[channel - 1] = piece;
    }
    return captions;
}
