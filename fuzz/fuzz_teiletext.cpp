// TeileText with the delimiter taken from the first byte, then the memory-list reading of the
// same text as if it were the capture of the "L" command.

#include "FuzzCheck.h"

#include "tuning/MemoryList.h"
#include "tuning/myFunktionen.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

constexpr QChar kQuote = QLatin1Char('"');

bool IsSeparator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

QStringList Split(QChar delimiter, const QString& text) {
    // Filled beforehand: TeileText must empty the list first.
    QStringList list{QStringLiteral("stale")};
    TeileText(delimiter, text, &list);
    return list;
}

// Without quotes the splitting is fully determined: separators vanish, every run of other
// characters is one piece, a delimiter at the start or after another delimiter adds an empty
// piece, and so does a delimiter that is the very last character.
QStringList UnquotedModel(QChar delimiter, const QString& text) {
    QStringList pieces;
    const bool delimiterSeparates = !IsSeparator(delimiter);
    bool afterRun = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (IsSeparator(c)) {
            ++i;
        } else if (c == delimiter) {
            if (!afterRun)
                pieces.append(QString());
            afterRun = false;
            ++i;
        } else {
            const qsizetype begin = i;
            while (i < text.size() && !IsSeparator(text.at(i)) && text.at(i) != delimiter)
                ++i;
            pieces.append(text.mid(begin, i - begin));
            afterRun = true;
        }
    }
    if (delimiterSeparates && !text.isEmpty() && text.back() == delimiter)
        pieces.append(QString());
    return pieces;
}

// Quoting every piece ("" for a quote inside) and joining with the delimiter must split back
// into the same pieces, whatever they hold.
QString QuoteAndJoin(QChar delimiter, const QStringList& pieces) {
    QString text;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += delimiter;
        QString quoted = pieces.at(i);
        quoted.replace(kQuote, QStringLiteral("\"\""));
        text += kQuote + quoted + kQuote;
    }
    return text;
}

int ReferenceChannel(const QString& piece) {
    const QStringList fields = Split(QLatin1Char(':'), piece);
    if (fields.isEmpty())
        return 0;
    static const QStringList kNames = [] {
        QStringList names;
        for (int n = 1; n <= kMemoryChannels; ++n)
            names.append(QStringLiteral("M%1").arg(n));
        return names;
    }();
    return static_cast<int>(kNames.indexOf(fields.first()) + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QChar delimiter = QLatin1Char(static_cast<char>(data[0]));
    const QString text = LineText(data + 1, size - 1);

    const QStringList pieces = Split(delimiter, text);
    if (!text.contains(kQuote))
        FUZZ_CHECK(pieces == UnquotedModel(delimiter, text));
    if (delimiter != kQuote)
        FUZZ_CHECK(Split(delimiter, QuoteAndJoin(delimiter, pieces)) == pieces);

    // The memory list: every caption names its own channel and is the last piece to do so;
    // a channel without a caption is named by no piece.
    const QStringList listPieces = Split(QLatin1Char('\r'), text);
    QList<int> channels;
    for (const QString& piece : listPieces) {
        const int channel = MemoryChannelOf(piece);
        FUZZ_CHECK(channel == ReferenceChannel(piece));
        channels.append(channel);
    }
    const MemoryCaptions captions = ParseMemoryList(text);
    for (int n = 1; n <= kMemoryChannels; ++n) {
        const qsizetype last = channels.lastIndexOf(n);
        const std::optional<QString>& caption = captions[static_cast<size_t>(n - 1)];
        if (last < 0) {
            FUZZ_CHECK(!caption.has_value());
        } else {
            FUZZ_CHECK(caption.has_value() && *caption == listPieces.at(last));
        }
    }
    FUZZ_CHECK(MemoryChannelOf(text) == ReferenceChannel(text));
    return 0;
}
