#include "widgets/ClassicFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRawFont>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The face the windows were laid out for and its TrueType cut, then the faces Windows systems
// put in its place.
const QStringList kClassicFaces{QStringLiteral("MS Sans Serif"),
                                QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                QStringLiteral("Segoe UI")};
constexpr int kClassicPixels = 11;

// Whole pixels, rounded up, as a label lays its text out.
int textWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

constexpr int kNarrowest = 50;

// Qt on Windows answers a family it does not know with any face it has, the program's own
// seven-segment face among them, which has digits but no letters; such a face is no stand-in.
bool drawsLetters(const QFont& font) {
    const QRawFont face = QRawFont::fromFont(font);
    return face.isValid() && face.supportsCharacter(u'a') && face.supportsCharacter(u'Z');
}

QFont sized(QFont font) {
    font.setPixelSize(kClassicPixels);
    return font;
}

} // namespace

QFont ClassicFont() {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    for (const QString& face : kClassicFaces) {
        // Windows keeps "MS Sans Serif" as a bitmap face too. Qt knows its sizes by their full
        // cell (13 px for the 11 px face) but asks Windows for that many pixels without the
        // cell's leading, and so gets the next larger cut, which the captions outgrow.
        if (QFontDatabase::hasFamily(face) && QFontDatabase::isSmoothlyScalable(face)) {
            font.setFamily(face);
            return sized(font);
        }
    }
    // None of them: the system's own face for texts, which on Linux is fontconfig's sans face.
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    if (drawsLetters(sized(font)))
        return sized(font);
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family) || QFontDatabase::isFixedPitch(family))
            continue;
        font.setFamily(family);
        if (drawsLetters(sized(font)))
            return sized(font);
    }
    return sized(font);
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
