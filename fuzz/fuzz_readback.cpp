// The frequency read-back on an arbitrary capture, and on the capture the board's "F:" line
// would give: reading the number, the display text, the raster inference and the slider's
// channel. Also the way back: a channel's tune command, echoed as an "F:" line, reads back as
// that channel.

#include "FuzzCheck.h"

#include "device/ReplyCapture.h"
#include "tuning/FrequencyModel.h"

#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Blanks, a sign, digits, optionally a comma with digits after it, blanks; at least one digit.
const QRegularExpression kNumber(QStringLiteral("^ *([+-]?)([0-9]*)(?:,([0-9]+))? *\\z"));
// The form a frequency capture has for every frequency the band can show.
const QRegularExpression kCanonical(QStringLiteral("^([1-9][0-9]{5}),([0-9])\\z"));

// strtod in the C locale (this program never sets another) reads the same number with ".".
void CheckNumberReading(const QString& capture, double f) {
    FUZZ_CHECK(std::isfinite(f));
    const QRegularExpressionMatch match = kNumber.match(capture);
    if (!match.hasMatch() || (match.capturedLength(2) == 0 && !match.hasCaptured(3))) {
        FUZZ_CHECK(f == 0.0);
        return;
    }
    std::string text = match.captured(1).toStdString() + match.captured(2).toStdString();
    if (match.hasCaptured(3))
        text += "." + match.captured(3).toStdString();
    errno = 0;
    const double expected = std::strtod(text.c_str(), nullptr);
    // Beyond the range of a double the text counts as no number; near the bottom of the range
    // the two readers may round differently, and both are fine.
    if (errno == ERANGE || (expected != 0.0 && std::fabs(expected) < 1e-300))
        return;
    FUZZ_CHECK(f == expected);
}

QString DisplayOfTenths(qint64 tenths) {
    const QString digits = QString::number(tenths);
    return digits.left(6) + QLatin1Char(' ') + digits.right(1);
}

void CheckChain(const QString& capture, int currentItem) {
    const double f = LeseKommazahl(capture);
    CheckNumberReading(capture, f);

    const QString display = FormatiereFrequenz(f);
    FUZZ_CHECK(display.size() == 8 && display.at(6) == QLatin1Char(' '));
    if (std::fabs(f) < 1e6) {
        for (qsizetype i = 0; i < display.size(); ++i) {
            if (i != 6)
                FUZZ_CHECK(display.at(i).isDigit() || (i == 0 && display.at(i) == u'-'));
        }
    }

    const int item = InferRasterItem(f, currentItem);
    const QRegularExpressionMatch canonical = kCanonical.match(capture);
    if (canonical.hasMatch()) {
        FUZZ_CHECK(display == canonical.captured(1) + QLatin1Char(' ') + canonical.captured(2));
        const qint64 tenths = (canonical.captured(1) + canonical.captured(2)).toLongLong();
        const int expected = tenths % 125 == 0 ? 0 : tenths % 200 == 0 ? 1 : currentItem;
        FUZZ_CHECK(item == expected);
    } else {
        FUZZ_CHECK(item == 0 || item == 1 || item == currentItem);
    }

    const double raster = RasterOfItem(item);
    const int maximum = RasterMaximum(raster);
    FUZZ_CHECK(maximum == (item == 1 ? 100 : 160));
    const int position = ChannelAtOrBelow(f, raster, kFreqStart, 0, maximum);
    FUZZ_CHECK(position >= 0 && position <= maximum);
    if (f < kFreqStart) {
        FUZZ_CHECK(position == 0);
    } else if (f >= kFreqEnd) {
        FUZZ_CHECK(position == maximum);
    } else {
        FUZZ_CHECK(ChannelFrequency(position, raster) <= f);
        FUZZ_CHECK(f < ChannelFrequency(position + 1, raster));
    }

    const qint64 tenths = 1440000 + position * (item == 1 ? 200 : 125);
    FUZZ_CHECK(FormatiereFrequenz(ChannelFrequency(position, raster)) == DisplayOfTenths(tenths));
    const QString digits = QString::number(tenths);
    const QString command = FrequenzBefehl(position, raster);
    FUZZ_CHECK(command == QLatin1Char('F') + digits.left(3) + QLatin1Char('.') + digits.right(4));

    // The board confirms the tuned channel as "F:144.0125"; reading that back lands on the
    // same channel.
    QString echoed;
    CaptureStep(QStringLiteral("I"), QStringLiteral("F"), QLatin1String("F:") + command.mid(1),
                echoed);
    const double back = LeseKommazahl(echoed);
    FUZZ_CHECK(back == ChannelFrequency(position, raster));
    FUZZ_CHECK(ChannelAtOrBelow(back, raster, kFreqStart, 0, maximum) == position);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = LineText(data, size);

    QString fromLine;
    CaptureStep(QStringLiteral("I"), QStringLiteral("F"), QLatin1String("F:") + text, fromLine);
    for (int currentItem = 0; currentItem <= 1; ++currentItem) {
        CheckChain(text, currentItem);
        CheckChain(fromLine, currentItem);
    }
    return 0;
}
