/*
 * Turns text into a square grid of dark and light modules and draws that grid as terminal text. A
 * failed or empty encoding leaves the size at zero, which the drawing answers with an empty
 * string.
 */
#include "app/QrCode.h"

#include <qrencode.h>

#include <memory>

QrCode QrCode::Encode(const QByteArray& text) {
    QrCode code;
    if (text.isEmpty())
        return code;
    // Version 0 lets libqrencode pick the smallest code that holds the text. The library allocates
    // the result, so QRcode_free releases it on every return below.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> made(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!made)
        return code;
    code.mSize = made->width;
    code.mDark.resize(static_cast<size_t>(code.mSize) * static_cast<size_t>(code.mSize));
    // Each byte carries the module's colour in bit 0; the higher bits only describe its role.
    for (size_t i = 0; i < code.mDark.size(); ++i)
        code.mDark[i] = (made->data[i] & 1) != 0;
    return code;
}

bool QrCode::Dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= mSize || y >= mSize)
        return false;
    return mDark[static_cast<size_t>(y) * static_cast<size_t>(mSize) + static_cast<size_t>(x)];
}

QString QrCode::TerminalText() const {
    if (IsEmpty())
        return QString();
    // Black on white, set on every line: a dark terminal would otherwise show the code
    // inverted, which many phones do not read.
    const QString begin = QStringLiteral("\x1b[30;47m");
    const QString end = QStringLiteral("\x1b[0m\n");
    const int first = -kQuietZone;
    const int last = mSize + kQuietZone;
    QString text;
    for (int y = first; y < last; y += 2) {
        text += begin;
        for (int x = first; x < last; ++x) {
            const bool top = Dark(x, y);
            // A code of 21 modules spans rows -4 to 24, which is 29 rows on 15 lines, so the last
            // line has no lower row.
            const bool bottom = y + 1 < last && Dark(x, y + 1);
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(' ');
        }
        text += end;
    }
    return text;
}
