#include "platform/ClassicFont.h"

#include <QFontMetrics>

#include <algorithm>

QFont ClassicFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}

QFont FittedTo(const QFont& font, const QString& text, int width) {
    const int needed = QFontMetrics(font).horizontalAdvance(text);
    if (needed <= width)
        return font;
    QFont fitted = font;
    fitted.setStretch(std::max(50, 100 * width / needed));
    return fitted;
}
