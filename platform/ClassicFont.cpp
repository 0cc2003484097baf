#include "platform/ClassicFont.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Whole pixels, rounded up, as a label lays its text out.
int textWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

constexpr int kNarrowest = 50;

} // namespace

QFont ClassicFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}

QFont FittedTo(const QFont& font, const QString& text, int width) {
    const int needed = textWidth(font, text);
    if (needed <= width)
        return font;
    // The system may answer a stretch with a condensed cut of the face rather than by scaling
    // it, so the first guess is measured and narrowed further until the text fits.
    QFont fitted = font;
    for (int stretch = std::max(kNarrowest, 100 * width / needed);; --stretch) {
        fitted.setStretch(stretch);
        if (stretch <= kNarrowest || textWidth(fitted, text) <= width)
            return fitted;
    }
}
