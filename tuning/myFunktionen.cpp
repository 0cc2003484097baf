#include "tuning/myFunktionen.h"

namespace {

constexpr QChar kQuote = QLatin1Char('"');

// Code 0 is deliberately not among them: it stays part of a piece.
bool IsSeparator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

qsizetype SkipSeparators(const QString& text, qsizetype i) {
    while (i < text.size() && IsSeparator(text.at(i)))
        ++i;
    return i;
}

} // namespace

void TeileText(QChar delimiter, const QString& text, QStringList* list) {
    Q_ASSERT_X(list, "myFunktionen", "Assertion fehlgeschlagen");
    if (list == nullptr)
        return;
    list->clear();

    const qsizetype n = text.size();
    qsizetype i = SkipSeparators(text, 0);
    while (i < n) {
        QString piece;
        if (text.at(i) == kQuote) {
            // A quoted piece that is never closed takes the rest of the text, so nothing the
            // board sends is lost from view.
            ++i;
            while (i < n) {
                if (text.at(i) == kQuote) {
                    if (i + 1 < n && text.at(i + 1) == kQuote) {
                        piece += kQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                piece += text.at(i);
                ++i;
            }
        } else {
            const qsizetype begin = i;
            while (i < n && !IsSeparator(text.at(i)) && text.at(i) != delimiter)
                ++i;
            piece = text.mid(begin, i - begin);
        }
        list->append(piece);

        i = SkipSeparators(text, i);
        if (i < n && text.at(i) == delimiter) {
            // Only a delimiter that is the very last character leaves a final empty piece;
            // one followed by blanks does not.
            if (i == n - 1)
                list->append(QString());
            i = SkipSeparators(text, i + 1);
        }
    }
}
